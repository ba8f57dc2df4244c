// The command line of yd2010-sim.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

#include "sim/faults.h"
#include "sim/line_speed.h"
#include "sim/nominal_profile.h"

namespace yd2010sim {

struct Options {
    int tcp_port = -1;          // -1: RTU on a pseudo-terminal
    int tcp_ports = 1;          // with --tcp 0: how many free ports, all serving the one meter
    bool rtu_over_tcp = false;  // --rtu-tcp: RTU frames, CRC and all, on the TCP port
    std::string link;
    int slave_id = 1;
    LineSettings line;
    ProfileSettings profile;
    std::string scenario;
    std::vector<FaultRule> faults;
    long exit_after = -1;
    bool verbose = false;
    bool help = false;
    bool version = false;
};

// The message names the option and what it takes.
struct UsageError : std::invalid_argument {
    using std::invalid_argument::invalid_argument;
};

Options parse_options(const std::vector<std::string>& args);

// What --help prints: every option, with what its value takes.
std::string usage();

}  // namespace yd2010sim
