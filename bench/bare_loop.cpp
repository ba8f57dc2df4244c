// The floor: the same two reads a YD2010 poll cycle makes, with libmodbus
// and nothing else. Prints {"cycles", "seconds", "cpu_seconds"} as JSON.
//   bare_loop HOST PORT CYCLES
#include <sys/resource.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include <modbus/modbus.h>

namespace {
double cpu_seconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}
}  // namespace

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
    std::uint16_t first[41], second[6];
    const double cpu0 = cpu_seconds();
    const auto t0 = std::chrono::steady_clock::now();
    for (long i = 0; i < cycles; ++i) {
        if (modbus_read_registers(ctx, 0, 41, first) != 41 ||
            modbus_read_registers(ctx, 782, 6, second) != 6) {
            std::fprintf(stderr, "bare_loop: read failed: %s\n", modbus_strerror(errno));
            return 1;
        }
    }
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::printf("{\"cycles\": %ld, \"seconds\": %.6f, \"cpu_seconds\": %.6f}\n", cycles, wall,
                cpu_seconds() - cpu0);
    modbus_close(ctx);
    modbus_free(ctx);
    return 0;
}
