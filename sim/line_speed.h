// How long a frame occupies an RS-485 line. A pseudo-terminal delivers at
// once whatever baud rate the master sets, so the simulator holds each reply
// for the time the request and the reply would have taken on the wire.
#pragma once

#include <chrono>
#include <cstddef>

namespace yd2010sim {

struct LineSettings {
    int baud = 0;       // 0: no emulation
    char parity = 'N';  // 'N', 'E' or 'O'

    // Start bit, 8 data bits, the parity bit if any, one stop bit.
    int bits_per_byte() const { return parity == 'N' ? 10 : 11; }
};

std::chrono::microseconds wire_time(std::size_t bytes, const LineSettings& line);

}  // namespace yd2010sim
