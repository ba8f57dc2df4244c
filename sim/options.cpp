/*
 * Turns the command line into Options, or throws UsageError with one line that says what is wrong.
 * declare binds each option to a field of Options or, where the value needs more work, of Given;
 * CLI11 checks the single values as it parses. parse_options then moves Given's values over and
 * checks the combinations that no single option can judge. usage runs the same declare, so the
 * help text lists the very options that are parsed.
 */
#include "sim/options.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <initializer_list>

namespace yd2010sim {
namespace {

// A whole number, checked on the option's text and handed on in plain
// decimal (a transform, which may change the text; a check may not): CLI11
// itself would read "010" as octal and "0x10" as hex.
// long long: a seed takes the whole unsigned 32-bit range on 32-bit targets too.
CLI::Validator whole(long long lo, long long hi) {
    return CLI::Validator(
        [=](std::string& text) -> std::string {
            char* end = nullptr;
            errno = 0;
            const long long v = std::strtoll(text.c_str(), &end, 10);
            // Each test catches a different input: empty text would otherwise pass as 0, *end
            // finds trailing characters as in "12x", and errno reports a number too large for long
            // long. An empty string returned below tells CLI11 that the value is good.
            if (text.empty() || *end != '\0' || errno != 0 || v < lo || v > hi)
                return "expected a whole number from " + std::to_string(lo) + " to " +
                       std::to_string(hi) + ", got \"" + text + "\"";
            text = std::to_string(v);
            return {};
        },
        std::to_string(lo) + " to " + std::to_string(hi));
}

std::string real_range(double lo, double hi) {
    char range[96];
    std::snprintf(range, sizeof range, "%g to %g", lo, hi);
    return range;
}

CLI::Validator real(double lo, double hi) {
    return CLI::Validator(
        [=](std::string& text) -> std::string {
            char* end = nullptr;
            const double v = std::strtod(text.c_str(), &end);
            // Written as a negated "inside the range" because strtod also reads "nan", for which
            // every comparison is false; testing v < lo || v > hi would let it through. Infinity
            // fails the upper bound.
            if (text.empty() || *end != '\0' || !(v >= lo && v <= hi))
                return "expected a number from " + real_range(lo, hi) + ", got \"" + text + "\"";
            return {};
        },
        real_range(lo, hi));
}

CLI::Validator one_of(std::initializer_list<const char*> words, const char* told) {
    // Copied into strings that the lambda then captures by value: the array behind an
    // initializer_list is gone by the time the options are parsed.
    const std::vector<std::string> taken(words.begin(), words.end());
    return CLI::Validator(
        [=](std::string& text) -> std::string {
            if (std::find(taken.begin(), taken.end(), text) != taken.end()) return {};
            return std::string("expected ") + told + ", got \"" + text + "\"";
        },
        "");
}

CLI::Validator fault_word() {
    return CLI::Validator(
        [](std::string& text) -> std::string {
            try {
                // Run for its exception alone, which becomes the message CLI11 reports. The rule
                // is thrown away here and parse_options parses the same text again.
                parse_fault_rule(text);
            } catch (const FaultError& e) {
                return e.what();
            }
            return {};
        },
        "");
}

// What the options write before the checks that take more than one of them.
struct Given {
    // -1 stands for "not given", since 0 is a valid request for any free port.
    int tcp = -1;
    int rtu_tcp = -1;
    std::string parity = "N";
    std::vector<std::string> faults;
    bool no_noise = false;
};

// The app keeps references to the fields of o and g and writes to them while parsing, so both must
// outlive it.
void declare(CLI::App& app, Options& o, Given& g) {
    // A value given twice: the last counts, as an operator retyping it means.
    app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    app.footer(
        "Without --tcp or --rtu-tcp the meter is RTU on a new pseudo-terminal, and the first "
        "line says \"pty /dev/pts/N\". A poll cycle opens with a read from register 0. "
        "Scenario files: sim/README.md.");

    const char* line = "Line";
    app.add_option("--link", o.link, "also make PATH a symbolic link to the pseudo-terminal")
        ->type_name("PATH")
        ->group(line);
    app.add_option("--tcp", g.tcp,
                   "Modbus TCP on 127.0.0.1:PORT instead (0: any free port); prints "
                   "\"tcp 127.0.0.1:PORT\"")
        ->type_name("PORT")
        ->transform(whole(0, 65535))
        ->group(line);
    app.add_option("--rtu-tcp", g.rtu_tcp,
                   "RTU frames over TCP on 127.0.0.1:PORT, as a transparent RS-485 converter "
                   "passes them (0: any free port); prints \"rtu-tcp 127.0.0.1:PORT\"")
        ->type_name("PORT")
        ->transform(whole(0, 65535))
        ->group(line);
    app.add_option("--tcp-ports", o.tcp_ports,
                   "with --tcp 0 or --rtu-tcp 0: listen on N free ports, a line each, all "
                   "serving the one meter")
        ->type_name("N")
        ->transform(whole(1, 10000))
        ->group(line);
    app.add_option("--slave", o.slave_id, "slave address (default 1)")
        ->type_name("N")
        ->transform(whole(1, 247))
        ->group(line);
    // A baud of 0 means no emulation in LineSettings. The range starts at 50, so that state comes
    // from leaving the option out.
    app.add_option("--baud", o.line.baud,
                   "RTU (also over TCP): hold each reply for the wire time of request and reply "
                   "at N baud; on the pseudo-terminal, leave a request unanswered while the "
                   "master has the line at another rate")
        ->type_name("N")
        ->transform(whole(50, 4000000))
        ->group(line);
    app.add_option("--parity", g.parity,
                   "RTU: parity for that wire time (default N: 10 bits a byte)")
        ->type_name("N|E|O")
        ->check(one_of({"N", "E", "O"}, "N, E or O"))
        ->group(line);

    const char* readings = "Readings (nominal profile)";
    app.add_option("--voltage", o.profile.voltage, "phase voltage (default 230)")
        ->type_name("V")
        ->check(real(0, 655))
        ->group(readings);
    app.add_option("--current", o.profile.current, "phase current (default 5)")
        ->type_name("A")
        ->check(real(0, 131))
        ->group(readings);
    app.add_option("--pf", o.profile.power_factor, "power factor; negative exports (default 0.95)")
        ->type_name("PF")
        ->check(real(-1, 1))
        ->group(readings);
    app.add_flag("--leading", o.profile.leading, "capacitive load: reactive power negative")
        ->group(readings);
    app.add_option("--frequency", o.profile.frequency, "line frequency (default 50)")
        ->type_name("HZ")
        ->check(real(0, 70))
        ->group(readings);
    app.add_option("--pt", o.profile.pt, "voltage transformer ratio, register 782 (default 1)")
        ->type_name("N")
        ->transform(whole(0, 65535))
        ->group(readings);
    app.add_option("--ct", o.profile.ct, "current transformer ratio, register 784 (default 1)")
        ->type_name("N")
        ->transform(whole(0, 65535))
        ->group(readings);
    // Collected in Given because the flag has the opposite sense of profile.noise, which
    // parse_options sets from it.
    app.add_flag("--no-noise", g.no_noise, "the same readings every cycle")->group(readings);
    app.add_option("--seed", o.profile.seed, "the noise's seed (default: from the clock)")
        ->type_name("N")
        ->transform(whole(0, 4294967295LL))
        ->group(readings);
    app.add_option("--time-scale", o.profile.time_scale,
                   "energy counts X times faster than real time (default 1)")
        ->type_name("X")
        ->check(real(0, 1e9))
        ->group(readings);
    app.add_option("--scenario", o.scenario, "readings and faults per poll cycle")
        ->type_name("FILE")
        ->group(readings);

    // This option departs from the default set above: TakeAll keeps every --fault in the order
    // given, which matters because a later exception code replaces an earlier one. Without
    // allow_extra_args(false) a vector option would also swallow the words that follow its value,
    // so each word needs its own --fault.
    app.add_option("--fault", g.faults,
                   "repeatable; without @CYCLES on every request. WORD: timeout, crc, echo, "
                   "exception[:CODE], delay:MS; CYCLES: N, N-M or N-")
        ->type_name("WORD[@CYCLES]")
        ->allow_extra_args(false)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
        ->check(fault_word())
        ->group("Faults");

    const char* running = "Running";
    app.add_option("--exit-after", o.exit_after,
                   "end after serving N poll cycles (the read that would open the next goes "
                   "unanswered)")
        ->type_name("N")
        ->transform(whole(0, 1000000000))
        ->group(running);
    app.add_flag("--verbose", o.verbose, "one line per request on standard error")->group(running);
    // An ordinary flag, unlike help: parsing goes on and the later checks still apply, so
    // --version beside an unknown option ends in a UsageError.
    app.add_flag("--version", o.version, "print the simulator's version")->group(running);
    app.set_help_flag("-h,--help", "every option, with what it takes")->group(running);
}

CLI::App described() {
    return CLI::App("A YD2010 power meter as a Modbus slave (holding registers 0-40 and 782-787).",
                    "yd2010-sim");
}

// CLI11 says a value is missing as "--tcp: 1 required PORT missing".
std::string needs_a_value(const CLI::App& app, const std::string& message) {
    for (const CLI::Option* option : app.get_options()) {
        const std::string name = option->get_name();
        // rfind from position 0 tests whether the message starts with the name. The colon belongs
        // to the test: without it "--tcp" would also match a message about "--tcp-ports". The
        // sample above becomes "--tcp: needs a value", and a message that starts with no option's
        // name is returned unchanged.
        if (!name.empty() && message.rfind(name + ": ", 0) == 0) return name + ": needs a value";
    }
    return message;
}

}  // namespace

Options parse_options(const std::vector<std::string>& args) {
    Options o;
    // Set before parsing, so that a --seed on the command line overwrites it.
    o.profile.seed = static_cast<std::uint32_t>(std::time(nullptr));
    Given g;
    CLI::App app = described();
    declare(app, o, g);
    // Words CLI11 does not know are kept, to be named below as the first mistake.
    app.allow_extras();
    try {
        // CLI11 takes the arguments of a vector from its back, hence the reversed copy; in plain
        // order the last word would be read first.
        app.parse(std::vector<std::string>(args.rbegin(), args.rend()));
    } catch (const CLI::CallForHelp&) {
        // CallForHelp and ArgumentMismatch both derive from ParseError, so they must be caught
        // ahead of it. Help returns at once and skips the combination checks, which leaves the
        // other fields unfinished.
        o.help = true;
        return o;
    } catch (const CLI::ArgumentMismatch& e) {
        throw UsageError(needs_a_value(app, e.what()));
    } catch (const CLI::ParseError& e) {
        throw UsageError(e.what());
    }
    if (!app.remaining().empty())
        throw UsageError("unknown option \"" + app.remaining().front() + "\"");

    // count tells how often an option was given, so this refuses the two together and also "--tcp
    // 1 --tcp 2", where TakeLast alone would have quietly used port 2.
    if (app.count("--tcp") + app.count("--rtu-tcp") > 1)
        throw UsageError(std::string(app.count("--tcp") ? "--tcp" : "--rtu-tcp") +
                         ": give one of --tcp and --rtu-tcp, once");
    o.rtu_over_tcp = g.rtu_tcp >= 0;
    // With neither port option given g.tcp is still -1, and a negative tcp_port means the
    // pseudo-terminal in the checks below.
    o.tcp_port = o.rtu_over_tcp ? g.rtu_tcp : g.tcp;
    // The string can't be empty here: it is the default "N" or one of the three letters that
    // one_of lets through.
    o.line.parity = g.parity[0];
    o.profile.noise = !g.no_noise;
    for (const std::string& word : g.faults) o.faults.push_back(parse_fault_rule(word));

    if (o.tcp_port >= 0 && !o.link.empty())
        throw UsageError("--link: only on a pseudo-terminal; a TCP port serves none");
    if (o.tcp_ports > 1 && o.tcp_port != 0)
        throw UsageError("--tcp-ports: goes with --tcp 0 or --rtu-tcp 0");
    // True for Modbus TCP alone. RTU frames over TCP keep their CRC and may emulate a line speed,
    // so the next two checks leave them be.
    const bool tcp = o.tcp_port >= 0 && !o.rtu_over_tcp;
    if (tcp && o.line.baud) throw UsageError("--baud: only for RTU; Modbus TCP has no line speed");
    // Looks at the rules from the command line; the scenario is still just a path at this point,
    // so its faults are not covered.
    if (tcp)
        for (const FaultRule& r : o.faults)
            if (r.faults.bad_crc)
                throw UsageError("--fault crc: only for RTU; Modbus TCP frames carry no CRC");
    return o;
}

std::string usage() {
    // Nothing is parsed here; the two objects merely give declare something to bind to.
    Options o;
    Given g;
    CLI::App app = described();
    declare(app, o, g);
    return app.help();
}

}  // namespace yd2010sim
