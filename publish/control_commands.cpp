/*
 * Unpacks requests into addresses and values and packs replies into the caller's buffer, in host
 * byte order and with no state kept between calls. The readers refuse a request by returning
 * false; deliver_text and deliver_address return -1 when the reply does not fit.
 */
#include "publish/control_commands.h"

#include <cstring>

#include <json/value.h>

#include "publish/json_text.h"

namespace yd2010 {

namespace {
std::uint16_t word_at(const void* buf, int index) {
    std::uint16_t w;
    std::memcpy(&w, static_cast<const unsigned char*>(buf) + 2 * index, sizeof w);
    return w;
}
}  // namespace

bool read_single_write(const void* in_buf, int in_len, SingleWrite& out) {
    if (in_buf == nullptr || in_len < 4) return false;
    out.address = word_at(in_buf, 0);
    out.value = word_at(in_buf, 1);
    return true;
}

bool read_multiple_write(const void* in_buf, int in_len, MultipleWrite& out) {
    if (in_buf == nullptr || in_len < 4) return false;
    // An in_len of 248 gives 123 values and passes; 250 gives 124 and is refused.
    if (in_len / 2 - 1 > kMaxWriteRegisters) return false;
    out.start = word_at(in_buf, 0);
    out.count = in_len / 2 - 1;
    const auto* first = static_cast<const unsigned char*>(in_buf) + 2;
    if (reinterpret_cast<std::uintptr_t>(first) % alignof(unsigned short) == 0) {
        // Nothing is copied on this path, so the request buffer has to outlive the use of
        // out.values.
        out.values = reinterpret_cast<const unsigned short*>(first);
    } else {
        out.aligned.resize(static_cast<std::size_t>(out.count));
        std::memcpy(out.aligned.data(), first, out.aligned.size() * sizeof(unsigned short));
        // Points into this object's own vector: a copy of the struct would still point at the
        // original's.
        out.values = out.aligned.data();
    }
    return true;
}

bool check_signal_request(const void* in_buf, int in_len, bool read_text) {
    const char* text = in_buf != nullptr ? static_cast<const char*>(in_buf) : "";
    const int length = in_buf != nullptr ? in_len : 0;
    Json::Value request;
    if (!parse_json(text, text + length, request)) return false;
    // A missing signal_id is added as null, whose text form is empty, so it passes even with
    // read_text.
    Json::Value& id = request["signal_id"];
    if (read_text) (void)id.asString();
    return true;
}

int deliver_text(const std::string& text, void* out_buf, int capacity, int& out_used) {
    out_used = static_cast<int>(text.size());
    if (text.size() > static_cast<std::size_t>(capacity)) return -1;
    if (!text.empty()) std::memcpy(out_buf, text.data(), text.size());
    return 0;
}

int deliver_address(const void* address, void* out_buf, int capacity, int& out_used) {
    out_used = static_cast<int>(sizeof address);
    if (capacity < static_cast<int>(sizeof address)) return -1;
    std::memcpy(out_buf, &address, sizeof address);
    return 0;
}

void put_write_result(int write_result, void* out_buf, int capacity, int& out_used) {
    if (capacity < static_cast<int>(sizeof write_result)) {
        // A buffer that is too small is reported as zero bytes used, not as the size needed.
        out_used = 0;
        return;
    }
    std::memcpy(out_buf, &write_result, sizeof write_result);
    out_used = static_cast<int>(sizeof write_result);
}

}  // namespace yd2010
