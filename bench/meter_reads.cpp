/*
 * Reads two register blocks in order into buffers it discards; a short or failed first read skips
 * the second.
 */
#include "bench/meter_reads.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>

bool read_poll_cycle(modbus_t* ctx, const char* who) {
    std::uint16_t first[41], second[6];
    if (modbus_read_registers(ctx, 0, 41, first) != 41 ||
        modbus_read_registers(ctx, 782, 6, second) != 6) {
        std::fprintf(stderr, "%s: read failed: %s\n", who, modbus_strerror(errno));
        return false;
    }
    return true;
}
