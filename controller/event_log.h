// The controller's event stream: one JSON object per line for each host
// operation that a device called, and each device's snapshot after a cycle.
#pragma once

#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include <json/value.h>

namespace devhost {

class EventLog {
public:
    EventLog() = default;  // discards everything
    explicit EventLog(std::FILE* out) : out_(out) {}

    bool enabled() const { return out_ != nullptr; }
    // Adds "time", "data_id" and "event" to `fields` and writes the line.
    void write(std::uint32_t data_id, const char* event, Json::Value fields);

private:
    std::FILE* out_ = nullptr;
    std::mutex mutex_;
};

std::string hex(const unsigned char* bytes, std::size_t length);
// The bytes of `text` written as hex() writes them (either case); false
// for an odd count or a character that is not a hex digit.
bool from_hex(const std::string& text, std::vector<unsigned char>& bytes);
std::string local_time_text();  // 2026-12-18T09:30:00.123

}  // namespace devhost
