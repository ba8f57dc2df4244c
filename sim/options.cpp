#include "sim/options.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <ctime>

namespace yd2010sim {

const char* const kUsage = R"(usage: yd2010-sim [options]
A YD2010 power meter as a Modbus slave (holding registers 0-40 and 782-787).

Line (one of):
  (default)          RTU on a new pseudo-terminal; prints "pty /dev/pts/N"
  --link PATH        also make PATH a symbolic link to that pseudo-terminal
  --tcp PORT         Modbus TCP on 127.0.0.1:PORT instead (0: any free port);
                     prints "tcp 127.0.0.1:PORT"
  --rtu-tcp PORT     RTU frames over TCP on 127.0.0.1:PORT, as a transparent
                     RS-485 converter passes them (0: any free port); prints
                     "rtu-tcp 127.0.0.1:PORT"
  --tcp-ports N      with --tcp 0 or --rtu-tcp 0: listen on N free ports, a
                     line each, all serving the one meter
  --slave N          slave address, 1-247 (default 1)
  --baud N           RTU (also over TCP): hold each reply for the wire time of
                     request and reply at N baud; on the pseudo-terminal, leave
                     a request unanswered while the master has the line at
                     another rate
  --parity N|E|O     RTU: parity for that wire time (default N: 10 bits a byte)

Readings (nominal profile):
  --voltage V        phase voltage (default 230)
  --current A        phase current (default 5)
  --pf PF            power factor, -1 to 1; negative exports (default 0.95)
  --leading          capacitive load: reactive power negative
  --frequency HZ     (default 50)
  --pt N, --ct N     transformer ratios in registers 782 and 784 (default 1)
  --no-noise         the same readings every cycle
  --seed N           the noise's seed (default: from the clock)
  --time-scale X     energy counts X times faster than real time (default 1)
  --scenario FILE    readings and faults per poll cycle (see sim/README.md)

Faults (repeatable; without @CYCLES on every request):
  --fault WORD[@CYCLES]  WORD: timeout, crc, echo, exception[:CODE], delay:MS
                     CYCLES: N, N-M or N- (a poll cycle opens with a read
                     from register 0)

  --exit-after N     end after serving N poll cycles (the read that would
                     open the next goes unanswered)
  --verbose          one line per request on standard error
  --version          print the simulator's version
  --help
)";

namespace {

class Args {
public:
    explicit Args(const std::vector<std::string>& a) : args_(a) {}
    bool more() const { return i_ < args_.size(); }
    const std::string& next() { return args_[i_++]; }
    const std::string& value(const std::string& option) {
        if (!more()) throw UsageError(option + ": needs a value");
        return next();
    }

private:
    const std::vector<std::string>& args_;
    std::size_t i_ = 0;
};

// long long: a seed takes the whole unsigned 32-bit range on 32-bit targets too.
long long whole(const std::string& option, const std::string& text, long long lo, long long hi) {
    char* end = nullptr;
    errno = 0;
    const long long v = std::strtoll(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || errno != 0 || v < lo || v > hi)
        throw UsageError(option + ": expected a whole number from " + std::to_string(lo) + " to " +
                         std::to_string(hi) + ", got \"" + text + "\"");
    return v;
}

double real(const std::string& option, const std::string& text, double lo, double hi) {
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    if (text.empty() || *end != '\0' || !(v >= lo && v <= hi)) {
        char range[96];
        std::snprintf(range, sizeof range, "%g to %g", lo, hi);
        throw UsageError(option + ": expected a number from " + range + ", got \"" + text + "\"");
    }
    return v;
}

}  // namespace

Options parse_options(const std::vector<std::string>& argv) {
    Options o;
    o.profile.seed = static_cast<std::uint32_t>(std::time(nullptr));
    Args a(argv);
    while (a.more()) {
        const std::string opt = a.next();
        if (opt == "--tcp" || opt == "--rtu-tcp") {
            if (o.tcp_port >= 0) throw UsageError(opt + ": give one of --tcp and --rtu-tcp, once");
            o.tcp_port = static_cast<int>(whole(opt, a.value(opt), 0, 65535));
            o.rtu_over_tcp = opt == "--rtu-tcp";
        } else if (opt == "--tcp-ports") {
            o.tcp_ports = static_cast<int>(whole(opt, a.value(opt), 1, 10000));
        } else if (opt == "--link") {
            o.link = a.value(opt);
        } else if (opt == "--slave") {
            o.slave_id = static_cast<int>(whole(opt, a.value(opt), 1, 247));
        } else if (opt == "--baud") {
            o.line.baud = static_cast<int>(whole(opt, a.value(opt), 50, 4000000));
        } else if (opt == "--parity") {
            const std::string p = a.value(opt);
            if (p != "N" && p != "E" && p != "O")
                throw UsageError(opt + ": expected N, E or O, got \"" + p + "\"");
            o.line.parity = p[0];
        } else if (opt == "--voltage") {
            o.profile.voltage = real(opt, a.value(opt), 0, 655);
        } else if (opt == "--current") {
            o.profile.current = real(opt, a.value(opt), 0, 131);
        } else if (opt == "--pf") {
            o.profile.power_factor = real(opt, a.value(opt), -1, 1);
        } else if (opt == "--leading") {
            o.profile.leading = true;
        } else if (opt == "--frequency") {
            o.profile.frequency = real(opt, a.value(opt), 0, 70);
        } else if (opt == "--pt") {
            o.profile.pt = static_cast<int>(whole(opt, a.value(opt), 0, 65535));
        } else if (opt == "--ct") {
            o.profile.ct = static_cast<int>(whole(opt, a.value(opt), 0, 65535));
        } else if (opt == "--no-noise") {
            o.profile.noise = false;
        } else if (opt == "--seed") {
            o.profile.seed = static_cast<std::uint32_t>(whole(opt, a.value(opt), 0, 4294967295LL));
        } else if (opt == "--time-scale") {
            o.profile.time_scale = real(opt, a.value(opt), 0, 1e9);
        } else if (opt == "--scenario") {
            o.scenario = a.value(opt);
        } else if (opt == "--fault") {
            try {
                o.faults.push_back(parse_fault_rule(a.value(opt)));
            } catch (const FaultError& e) {
                throw UsageError(opt + ": " + e.what());
            }
        } else if (opt == "--exit-after") {
            o.exit_after = whole(opt, a.value(opt), 0, 1000000000);
        } else if (opt == "--verbose") {
            o.verbose = true;
        } else if (opt == "--help" || opt == "-h") {
            o.help = true;
        } else if (opt == "--version") {
            o.version = true;
        } else {
            throw UsageError("unknown option \"" + opt + "\"");
        }
    }
    if (o.tcp_port >= 0 && !o.link.empty())
        throw UsageError("--link: only on a pseudo-terminal; a TCP port serves none");
    if (o.tcp_ports > 1 && o.tcp_port != 0)
        throw UsageError("--tcp-ports: goes with --tcp 0 or --rtu-tcp 0");
    const bool tcp = o.tcp_port >= 0 && !o.rtu_over_tcp;
    if (tcp && o.line.baud) throw UsageError("--baud: only for RTU; Modbus TCP has no line speed");
    if (tcp)
        for (const FaultRule& r : o.faults)
            if (r.faults.bad_crc)
                throw UsageError("--fault crc: only for RTU; Modbus TCP frames carry no CRC");
    return o;
}

}  // namespace yd2010sim
