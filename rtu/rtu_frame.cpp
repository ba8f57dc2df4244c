/*
 * Works out the CRC that closes a frame and tells from a frame's first bytes how long it will be.
 * The length functions go by the function code in the second byte and, for some functions, by a
 * byte count further on. A caller that gets kNeedMore asks again once more bytes have come.
 */
#include "rtu/rtu_frame.h"

namespace rtu {

std::uint16_t crc16(const std::uint8_t* data, std::size_t n) {
    std::uint16_t crc = 0xFFFF;
    for (std::size_t i = 0; i < n; ++i) {
        crc ^= data[i];
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? static_cast<std::uint16_t>((crc >> 1) ^ 0xA001)
                            : static_cast<std::uint16_t>(crc >> 1);
    }
    return crc;
}

void append_crc(Frame& frame) {
    const std::uint16_t crc = crc16(frame.data(), frame.size());
    frame.push_back(static_cast<std::uint8_t>(crc & 0xFF));
    frame.push_back(static_cast<std::uint8_t>(crc >> 8));
}

void restore_crc(Frame& frame) {
    // Needs at least the two old CRC bytes: the size is unsigned and would wrap below zero.
    frame.resize(frame.size() - 2);
    append_crc(frame);
}

bool crc_ok(const std::uint8_t* frame, std::size_t n) {
    // Address, function and CRC make the shortest frame; this also keeps n - 2 from wrapping.
    if (n < 4) return false;
    const std::uint16_t crc = crc16(frame, n - 2);
    return frame[n - 2] == (crc & 0xFF) && frame[n - 1] == (crc >> 8);
}

bool crc_ok(const Frame& frame) { return crc_ok(frame.data(), frame.size()); }

long request_length(const std::uint8_t* b, std::size_t n) {
    if (n < 2) return kNeedMore;
    switch (b[1]) {
        case 0x01:
        case 0x02:
        case 0x03:
        case 0x04:
        case 0x05:
        case 0x06:
        case 0x08:
            return 8;
        case 0x07:
        case 0x0B:
        case 0x0C:
        case 0x11:
            return 4;
        case 0x0F:
        case 0x10:
            // Nine bytes surround the data: address, function, start, quantity, count and CRC.
            // Writing two registers has b[6] = 4, so 13 bytes.
            return n < 7 ? kNeedMore : 9 + b[6];
        case 0x16:
            return 10;
        case 0x17:
            return n < 11 ? kNeedMore : 13 + b[10];
        default:
            return kUnknownLength;
    }
}

long reply_length(const std::uint8_t* b, std::size_t n) {
    if (n < 2) return kNeedMore;
    if (b[1] & 0x80) return 5;  // address, function, exception code, CRC
    switch (b[1]) {
        case 0x03:
        case 0x04:
            return n < 3 ? kNeedMore : 5 + b[2];
        case 0x06:
        case 0x10:
            return 8;
        default:
            return kUnknownLength;
    }
}

}  // namespace rtu
