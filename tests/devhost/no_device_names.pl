#!/usr/bin/perl
# devhost serves any plug-in by its profile: none of its sources (C++, the
# page's JavaScript, HTML and CSS) may name a device type or a value of one.
# Prints each line that does, and fails when there is one.
use strict;
use warnings;
use File::Find;

my $dir = shift or die "usage: no_device_names.pl DEVHOST_DIR\n";
my $bad = 0;
find({no_chdir => 1, wanted => sub {
    return unless -f && /\.(cpp|h|js|html|css)$/;
    open(my $in, '<:encoding(UTF-8)', $_) or die "$_: $!\n";
    while (my $line = <$in>) {
        # The meter's type, any East Asian script its value names are in,
        # and its two ASCII value names as literals.
        next unless $line =~ /yd2010/i
            || $line =~ /[\p{Han}\p{Hiragana}\p{Katakana}\p{Hangul}\x{3000}-\x{303F}\x{FF00}-\x{FFEF}]/
            || $line =~ /"(PT|CT)"/;
        binmode(STDOUT, ':encoding(UTF-8)');
        print "$_:$.: $line";
        $bad = 1;
    }
    close $in;
}}, $dir);
exit $bad;
