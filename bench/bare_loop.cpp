// The floor: the same two reads a YD2010 poll cycle makes, with libmodbus
// and nothing else, back to back. Prints {"cycles", "seconds",
// "cpu_seconds"} as JSON.
//   bare_loop HOST PORT CYCLES
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include <modbus/modbus.h>

#include "bench/meter_reads.h"
#include "bench/process_cpu.h"

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: bare_loop HOST PORT CYCLES\n");
        return 2;
    }
    const long cycles = std::strtol(argv[3], nullptr, 10);
    modbus_t* ctx = modbus_new_tcp(argv[1], std::atoi(argv[2]));
    if (ctx == nullptr || modbus_connect(ctx) == -1) {
        std::fprintf(stderr, "bare_loop: cannot connect: %s\n", modbus_strerror(errno));
        return 1;
    }
    modbus_set_slave(ctx, 1);
    const double cpu0 = cpu_seconds();
    const auto t0 = std::chrono::steady_clock::now();
    for (long i = 0; i < cycles; ++i) {
        if (!read_poll_cycle(ctx, "bare_loop")) return 1;
    }
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::printf("{\"cycles\": %ld, \"seconds\": %.6f, \"cpu_seconds\": %.6f}\n", cycles, wall,
                cpu_seconds() - cpu0);
    modbus_close(ctx);
    modbus_free(ctx);
    return 0;
}
