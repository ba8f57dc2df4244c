// yd2010-sim's command line as the simulator reads it: each option's value
// lands where the meter takes it, and a number means what it says in
// decimal.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "sim/options.h"

namespace {

using yd2010sim::Options;

// Each row is parsed on its own and judged by its own predicate, and the label in what tells which
// row failed. To cover a new option, add a row, and add its default to the first one.
TEST(SimOptions, EachOptionSetsWhatItNames) {
    const struct {
        std::vector<std::string> args;
        std::function<bool(const Options&)> holds;
        const char* what;
    } cases[] = {
        {{},
         [](const Options& o) {
             // A port of -1 stands for no TCP at all, because 0 is a value the next row passes to
             // --tcp and expects back.
             return o.tcp_port == -1 && o.tcp_ports == 1 && o.slave_id == 1 && o.line.baud == 0 &&
                    o.line.parity == 'N' && o.profile.voltage == 230 && o.profile.current == 5 &&
                    o.profile.power_factor == 0.95 && o.profile.frequency == 50 &&
                    o.profile.pt == 1 && o.profile.ct == 1 && o.profile.noise &&
                    !o.profile.leading && o.profile.time_scale == 1 && o.exit_after == -1 &&
                    o.faults.empty() && !o.verbose && !o.help && !o.version;
         },
         "the defaults"},
        {{"--tcp", "0", "--tcp-ports", "3"},
         [](const Options& o) { return o.tcp_port == 0 && !o.rtu_over_tcp && o.tcp_ports == 3; },
         "--tcp"},
        {{"--rtu-tcp", "1502", "--baud", "9600", "--parity", "E"},
         [](const Options& o) {
             // Both TCP options fill tcp_port, and only rtu_over_tcp tells them apart. Baud and
             // parity are accepted along with --rtu-tcp.
             return o.tcp_port == 1502 && o.rtu_over_tcp && o.line.baud == 9600 &&
                    o.line.parity == 'E';
         },
         "--rtu-tcp"},
        // CLI11 on its own would read these as octal and hex.
        {{"--slave", "010", "--exit-after", "0012"},
         [](const Options& o) { return o.slave_id == 10 && o.exit_after == 12; },
         "leading zeros"},
        {{"--seed", "4294967295", "--no-noise", "--leading", "--pf", "-0.5"},
         [](const Options& o) {
             // The seed is the largest 32-bit unsigned value, which a signed int could not hold.
             // The -0.5 begins with a dash and must still be taken as the value of --pf, not as
             // another option.
             return o.profile.seed == 4294967295U && !o.profile.noise && o.profile.leading &&
                    o.profile.power_factor == -0.5;
         },
         "the noise and the load"},
        {{"--fault", "timeout@2-3", "--fault", "echo"},
         [](const Options& o) { return o.faults.size() == 2 && o.faults[0].faults.timeout; },
         "--fault, repeated"},
        {{"--slave", "2", "--slave", "3"},
         [](const Options& o) { return o.slave_id == 3; },
         "the last of a repeated option"},
        {{"--link", "/tmp/m.pty", "--scenario", "s.json", "--verbose"},
         [](const Options& o) {
             return o.link == "/tmp/m.pty" && o.scenario == "s.json" && o.verbose;
         },
         "paths"},
        {{"-h"}, [](const Options& o) { return o.help; }, "-h"},
    };
    for (const auto& c : cases) {
        Options o;
        // The macro puts its statement in a block of its own, so o is declared before it to be
        // visible to the check that follows.
        ASSERT_NO_THROW(o = yd2010sim::parse_options(c.args)) << c.what;
        EXPECT_TRUE(c.holds(o)) << c.what;
    }
}

}  // namespace
