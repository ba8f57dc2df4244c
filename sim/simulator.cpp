/*
 * Turns the parsed options into a running simulator: it gathers the slave's settings, adds the
 * scenario's fault rules, builds the meter, then opens either TCP listeners or a pseudo-terminal
 * and hands control to the matching serving loop. Each failure on the way is an exception that
 * ends in one message and the result 1.
 */
#include "sim/simulator.h"

#include <sys/resource.h>

#include <cstdio>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "sim/meter.h"
#include "sim/scenario.h"
#include "sim/server.h"

namespace yd2010sim {

namespace {
// Many ports and their connections need more descriptors than the default.
void raise_open_file_limit() {
    rlimit limit{};
    // Raising the soft limit up to the hard one needs no privilege. If it fails, the run goes on
    // with the limit it had.
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
}
}  // namespace

int run_simulator(const Options& opt) {
    try {
        // Declared ahead of the meter, which receives a pointer to it, so that it is destroyed
        // after the meter.
        std::optional<Scenario> scenario;
        SlaveSettings settings;
        // The transport names the framing, not the medium: with rtu_over_tcp the sockets carry RTU
        // frames, so a crc fault is accepted there.
        settings.transport =
            opt.tcp_port >= 0 && !opt.rtu_over_tcp ? Transport::Tcp : Transport::Rtu;
        settings.slave_id = opt.slave_id;
        settings.line = opt.line;
        settings.exit_after = opt.exit_after;
        settings.faults = opt.faults;
        if (!opt.scenario.empty()) {
            scenario = Scenario::load(opt.scenario);
            for (const FaultRule& r : scenario->fault_rules()) {
                if (r.faults.bad_crc && settings.transport == Transport::Tcp)
                    throw ScenarioError(opt.scenario +
                                        ": a crc fault needs RTU; Modbus TCP frames carry no CRC");
                settings.faults.push_back(r);
            }
        }
        std::unique_ptr<Meter> meter;
        try {
            meter = std::make_unique<Meter>(opt.profile, scenario ? &*scenario : nullptr);
        } catch (const ValueError& e) {
            throw std::runtime_error(
                std::string("the readings do not fit the meter's registers: ") + e.what() +
                " (lower --voltage or --current)");
        }
        // Set up before the address is printed, so a signal sent by whoever reads that line is
        // already caught.
        StopSignal stop;
        Slave slave(settings, *meter);
        if (opt.tcp_port >= 0) {
            raise_open_file_limit();
            std::vector<std::unique_ptr<TcpListener>> listeners;
            // Borrowed pointers; the vector of unique_ptr above owns the listeners until serving
            // ends.
            std::vector<TcpListener*> serving;
            for (int i = 0; i < opt.tcp_ports; ++i) {
                listeners.push_back(std::make_unique<TcpListener>(opt.tcp_port));
                serving.push_back(listeners.back().get());
                std::printf("%s 127.0.0.1:%d\n", opt.rtu_over_tcp ? "rtu-tcp" : "tcp",
                            listeners.back()->port());
            }
            // Standard output to a pipe is block-buffered, so without the flush a waiting reader
            // would not see the address while the loop runs.
            std::fflush(stdout);
            serve_tcp(serving, slave, stop, opt.verbose, settings.transport);
        } else {
            RtuPty line(opt.link);
            std::printf("pty %s\n", line.path().c_str());
            std::fflush(stdout);
            serve_rtu(line, slave, stop, opt.verbose, opt.line);
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "yd2010-sim: %s\n", e.what());
        return 1;
    }
    return 0;
}

}  // namespace yd2010sim
