/*
 * Gathers received bytes in a buffer and cuts whole requests off its front. One feed may complete
 * several requests, so a caller repeats next until it gives nothing. For RTU a silent line is a
 * further signal, on which line_quiet empties the buffer.
 */
#include "sim/framing.h"

namespace yd2010sim {

namespace {

long rtu_request_length(const std::vector<std::uint8_t>& b) {
    return rtu::request_length(b.data(), b.size());
}

}  // namespace

void RtuFramer::feed(const std::uint8_t* data, std::size_t n) {
    buffer_.insert(buffer_.end(), data, data + n);
}

std::optional<Frame> RtuFramer::next() {
    const long len = rtu_request_length(buffer_);
    // An unknown function gives -1 and stops here too; its bytes wait for line_quiet.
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
    if (rtu_request_length(f) == rtu::kUnknownLength && crc_ok(f)) return f;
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
    // With a wrong header the start of the next request can't be found, so broken_ stays set.
    if (protocol != 0 || length < 2 || length > 254) {
        broken_ = true;
        return std::nullopt;
    }
    // The length counts from the unit id, after six header bytes: length 6 means 12 bytes in all.
    if (buffer_.size() < 6 + length) return std::nullopt;
    Frame f(buffer_.begin(), buffer_.begin() + 6 + length);
    buffer_.erase(buffer_.begin(), buffer_.begin() + 6 + length);
    return f;
}

}  // namespace yd2010sim
