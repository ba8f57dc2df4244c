#include "sim/line_speed.h"

namespace yd2010sim {

std::chrono::microseconds wire_time(std::size_t bytes, const LineSettings& line) {
    if (line.baud <= 0) return std::chrono::microseconds(0);
    const long long bits = static_cast<long long>(bytes) * line.bits_per_byte();
    // Rounded up: a reply must never come earlier than the line allows.
    return std::chrono::microseconds((bits * 1000000 + line.baud - 1) / line.baud);
}

}  // namespace yd2010sim
