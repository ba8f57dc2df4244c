#include "sim/framing.h"

namespace yd2010sim {

namespace {

constexpr long kUnknown = -1;
constexpr long kNeedMore = 0;

// Whole length of an RTU request (address, PDU, CRC) as far as the bytes
// seen so far tell.
long rtu_request_length(const std::vector<std::uint8_t>& b) {
    if (b.size() < 2) return kNeedMore;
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
            return b.size() < 7 ? kNeedMore : 9 + b[6];
        case 0x16:
            return 10;
        case 0x17:
            return b.size() < 11 ? kNeedMore : 13 + b[10];
        default:
            return kUnknown;
    }
}

}  // namespace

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
    frame.resize(frame.size() - 2);
    append_crc(frame);
}

bool crc_ok(const Frame& frame) {
    if (frame.size() < 4) return false;
    const std::uint16_t crc = crc16(frame.data(), frame.size() - 2);
    return frame[frame.size() - 2] == (crc & 0xFF) && frame[frame.size() - 1] == (crc >> 8);
}

void RtuFramer::feed(const std::uint8_t* data, std::size_t n) {
    buffer_.insert(buffer_.end(), data, data + n);
}

std::optional<Frame> RtuFramer::next() {
    const long len = rtu_request_length(buffer_);
    if (len <= 0 || static_cast<long>(buffer_.size()) < len) return std::nullopt;
    Frame f(buffer_.begin(), buffer_.begin() + len);
    if (!crc_ok(f)) {
        buffer_.clear();
        ++dropped_;
        return std::nullopt;
    }
    buffer_.erase(buffer_.begin(), buffer_.begin() + len);
    return f;
}

std::optional<Frame> RtuFramer::line_quiet() {
    Frame f;
    f.swap(buffer_);
    if (rtu_request_length(f) == kUnknown && crc_ok(f)) return f;
    if (!f.empty()) ++dropped_;
    return std::nullopt;
}

void TcpFramer::feed(const std::uint8_t* data, std::size_t n) {
    buffer_.insert(buffer_.end(), data, data + n);
}

std::optional<Frame> TcpFramer::next() {
    if (broken_ || buffer_.size() < 7) return std::nullopt;
    const unsigned protocol = (buffer_[2] << 8) | buffer_[3];
    const unsigned length = (buffer_[4] << 8) | buffer_[5];  // unit id and PDU
    if (protocol != 0 || length < 2 || length > 254) {
        broken_ = true;
        return std::nullopt;
    }
    if (buffer_.size() < 6 + length) return std::nullopt;
    Frame f(buffer_.begin(), buffer_.begin() + 6 + length);
    buffer_.erase(buffer_.begin(), buffer_.begin() + 6 + length);
    return f;
}

}  // namespace yd2010sim
