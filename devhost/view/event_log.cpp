/*
 * Turns controller events into JSON for listeners and for a line-by-line file, and holds the hex
 * and time texts. write() and write_snapshot() call listeners first, on the calling thread and
 * without the mutex, then pass a finished line to put_line(). Its lock keeps lines whole and lets
 * replace() swap the file only between two of them.
 */
#include "devhost/view/event_log.h"

#include <chrono>

#include "devhost/format/json_text.h"
#include "devhost/format/time_text.h"

namespace devhost {

std::string hex(const unsigned char* bytes, std::size_t length) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(length * 2);
    for (std::size_t i = 0; i < length; ++i) {
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 15];
    }
    return out;
}

// An odd count leaves `bytes` untouched, but a bad digit leaves the pairs decoded before it, so
// the content counts only after true. "3F" gives 3 * 16 + 15 = 63.
bool from_hex(const std::string& text, std::vector<unsigned char>& bytes) {
    const auto digit = [](char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    if (text.size() % 2 != 0) return false;
    bytes.clear();
    bytes.reserve(text.size() / 2);
    for (std::size_t i = 0; i < text.size(); i += 2) {
        const int high = digit(text[i]);
        const int low = digit(text[i + 1]);
        if (high < 0 || low < 0) return false;
        bytes.push_back(static_cast<unsigned char>(high * 16 + low));
    }
    return true;
}

std::string local_time_text() { return local_time_text(std::chrono::system_clock::now()); }

std::string local_time_text(std::chrono::system_clock::time_point at) {
    return local_rfc3339(at, true);
}

void EventLog::write(std::uint32_t data_id, const char* event, Json::Value fields) {
    if (!enabled()) return;
    // These three replace members of the same name that the caller put in `fields`.
    fields["time"] = local_time_text();
    fields["data_id"] = data_id;
    fields["event"] = event;
    for (const auto& listener : listeners_) listener(fields);
    if (writes_lines_) put_line(json_text(fields));
}

// The members in the order json_text writes an object's: by name.
void EventLog::write_snapshot(std::uint32_t data_id, const std::string& snapshot_json,
                              bool restored) {
    if (!enabled()) return;
    // Taken once, so that listeners and the written line carry the same time.
    const std::string time = local_time_text();
    // A stored record handed back is no new snapshot for those who publish them.
    if (!restored) {
        for (const auto& listener : snapshot_listeners_) listener(data_id, time, snapshot_json);
    }
    if (!writes_lines_) return;
    std::string line = "{\"data_id\":" + std::to_string(data_id) + ",\"event\":\"snapshot\"";
    // The 40 covers the fixed text appended below, at most 16 + 12 + 9 + 2 = 39 characters.
    line.reserve(line.size() + snapshot_json.size() + time.size() + 40);
    if (restored) line += ",\"restored\":true";
    line += ",\"snapshot\":";
    // Spliced in unparsed: it must be one complete JSON value without line breaks, or the output
    // is no longer one object per line.
    line += snapshot_json;
    line += ",\"time\":\"";
    line += time;
    line += "\"}";
    put_line(line);
}

void EventLog::put_line(const std::string& line) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::fwrite(line.data(), 1, line.size(), out_);
    std::fputc('\n', out_);
    std::fflush(out_);
}

std::FILE* EventLog::replace(std::FILE* out) {
    // With nothing swapped, `out` itself comes back, and the log keeps the file it had.
    if (!writes_lines_ || out == nullptr) return out;
    std::lock_guard<std::mutex> lock(mutex_);
    std::FILE* old = out_;
    out_ = out;
    return old;
}

}  // namespace devhost
