// Modbus RTU frames (address, function, data, CRC) as they cross a serial
// line or a transparent converter's TCP connection. The simulator and
// devhost frame and check them with this one code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace rtu {

using Frame = std::vector<std::uint8_t>;

// The Modbus RTU CRC; on the wire its low byte comes first.
std::uint16_t crc16(const std::uint8_t* data, std::size_t n);
// Appends the CRC of everything before it.
void append_crc(Frame& frame);
// Recomputes the last two bytes after the frame was changed.
void restore_crc(Frame& frame);
bool crc_ok(const std::uint8_t* frame, std::size_t n);
bool crc_ok(const Frame& frame);

// What the bytes seen so far of a frame tell of its whole length.
constexpr long kUnknownLength = -1;  // a function whose frames this code does not know
constexpr long kNeedMore = 0;        // not enough bytes yet to tell

// The whole length of a request (to a slave) that starts with `b`.
long request_length(const std::uint8_t* b, std::size_t n);
// The whole length of a reply (from a slave) that starts with `b`: an
// exception, a read's registers (03, 04) or a write's confirmation (06, 16).
long reply_length(const std::uint8_t* b, std::size_t n);

}  // namespace rtu
