#!/usr/bin/env bash
# Runs a command as on a machine that has no ARM userland of its own: only
# a vendor's SDK, a cross compiler with its own runtime and a sysroot. The
# build machine's ARM C libraries and headers are hidden in a mount
# namespace of the command's own: Debian's multiarch directories for ARM
# (libc6:armhf and the other :armhf packages) are empty, and of the cross
# toolchains' trees (/usr/<triple>) only the compilers' own files are left,
# libstdc++, libgcc and their headers, without the cross C library that
# libc6-dev-<arch>-cross puts beside them. A build that still finds the C
# library, libpthread or libm then found them in its sysroot.
#
#   scripts/run-without-arm-libs.sh COMMAND [ARGUMENTS...]
#
# Root, or a user allowed user namespaces. The mounts end with the command.
set -euo pipefail
[ $# -ge 1 ] || { echo "usage: $0 COMMAND [ARGUMENTS...]" >&2; exit 2; }
if [ "$(id -u)" -eq 0 ]; then as=(); else as=(--map-root-user); fi
# Inside a chroot (a build container) / is no mount point and cannot be made
# private; the namespace then keeps the propagation it was given.
propagation=private
unshare --mount "${as[@]}" --propagation private true 2>/dev/null || propagation=unchanged

exec unshare --mount "${as[@]}" --propagation "$propagation" bash -c '
  set -euo pipefail
  # The C library'"'"'s packages for each cross toolchain, whose files are
  # taken out of its tree.
  libc_files=$(dpkg-query -W -f="\${db:Status-Abbrev} \${Package}\n" "libc6-*-cross" \
    "libc6-dev-*-cross" "linux-libc-dev-*-cross" 2>/dev/null |
    awk "/^ii/ {print \$2}" | xargs -r dpkg-query -L || true)
  for triple in arm-linux-gnueabihf arm-linux-gnueabi aarch64-linux-gnu; do
    for d in /lib/$triple /usr/lib/$triple /usr/include/$triple; do
      [ -d "$d" ] && mount -t tmpfs -o mode=0755 tmpfs "$d"
    done
    tree=/usr/$triple
    [ -d "$tree" ] || continue
    # The tree, copied to memory without the C library, in its place.
    keep=$(mktemp -d)
    mount -t tmpfs -o mode=0755 tmpfs "$keep"
    cp -dR --preserve=mode,timestamps "$tree/." "$keep/"
    grep "^$tree/" <<<"$libc_files" | sed "s|^$tree/|$keep/|" |
      xargs -r -d "\n" rm -f 2>/dev/null || true  # and not the directories
    mount --bind "$keep" "$tree"
    umount "$keep" && rmdir "$keep"
  done
  exec "$@"' _ "$@"
