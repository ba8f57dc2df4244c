// yd2010-sim: a YD2010 meter on a pseudo-terminal or a loopback TCP port,
// for running the driver on the bench. See sim/README.md.
#include <cstdio>
#include <string>
#include <vector>

#include "sim/options.h"
#include "sim/simulator.h"
#include "yd_version.h"

using namespace yd2010sim;

int main(int argc, char** argv) {
    Options opt;
    try {
        opt = parse_options(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const UsageError& e) {
        // One line: the usage is forty, and would push the reason off the screen.
        std::fprintf(stderr, "yd2010-sim: %s\nRun yd2010-sim --help for the options.\n", e.what());
        return 2;
    }
    if (opt.help) {
        std::fputs(usage().c_str(), stdout);
        return 0;
    }
    if (opt.version) {
        std::printf("yd2010-sim %s\n", YD_VERSION_TEXT);
        return 0;
    }
    return run_simulator(opt);
}
