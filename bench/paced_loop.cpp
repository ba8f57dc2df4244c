// The floor at a polling interval: N meters, each on its own connection,
// polled by one thread with libmodbus alone. Every interval it makes the two
// reads of each meter in turn, then sleeps to the next beat; a late cycle
// starts at once and the next keeps the old beat, as devhost's do. Prints
// {"cycles", "seconds", "cpu_seconds"} as JSON.
//   paced_loop HOST CYCLES INTERVAL_MS PORT...
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

#include <modbus/modbus.h>

#include "bench/meter_reads.h"
#include "bench/process_cpu.h"

namespace {

struct ContextFree {
    void operator()(modbus_t* ctx) const {
        modbus_close(ctx);
        modbus_free(ctx);
    }
};
using Context = std::unique_ptr<modbus_t, ContextFree>;

// nullptr after a message naming the port.
Context connected(const char* host, int port) {
    Context ctx(modbus_new_tcp(host, port));
    if (!ctx || modbus_connect(ctx.get()) == -1) {
        std::fprintf(stderr, "paced_loop: cannot connect to %s:%d: %s\n", host, port,
                     modbus_strerror(errno));
        return nullptr;
    }
    modbus_set_slave(ctx.get(), 1);
    return ctx;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 5) {
        std::fprintf(stderr, "usage: paced_loop HOST CYCLES INTERVAL_MS PORT...\n");
        return 2;
    }
    const long cycles = std::strtol(argv[2], nullptr, 10);
    const std::chrono::milliseconds interval(std::strtol(argv[3], nullptr, 10));
    std::vector<Context> meters;
    for (int i = 4; i < argc; ++i) {
        meters.push_back(connected(argv[1], std::atoi(argv[i])));
        if (!meters.back()) return 1;
    }
    const double cpu0 = cpu_seconds();
    const auto t0 = std::chrono::steady_clock::now();
    auto due = t0;
    for (long i = 0; i < cycles; ++i) {
        std::this_thread::sleep_until(due);
        for (const auto& ctx : meters) {
            if (!read_poll_cycle(ctx.get(), "paced_loop")) return 1;
        }
        due = std::max(due + interval, std::chrono::steady_clock::now());
    }
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::printf("{\"cycles\": %ld, \"seconds\": %.6f, \"cpu_seconds\": %.6f}\n", cycles, wall,
                cpu_seconds() - cpu0);
    return 0;
}
