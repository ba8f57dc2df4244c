// yd2010-sim as the Debian 11 check polls it, without its command line
// (which wants CLI11, which Debian 11 lacks): Modbus TCP on a free loopback
// port, the nominal readings without noise. It takes no options.
#include <cstdio>

#include "sim/options.h"
#include "sim/simulator.h"

int main(int argc, char**) {
    if (argc > 1) {
        std::fputs("yd2010-sim: this build takes no options; it serves Modbus TCP on a free port\n",
                   stderr);
        return 2;
    }
    yd2010sim::Options options;
    options.tcp_port = 0;
    options.profile.noise = false;
    return yd2010sim::run_simulator(options);
}
