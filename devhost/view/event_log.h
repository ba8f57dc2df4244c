// The controller's event stream: one JSON object per line for each host
// operation that a device called, and each device's snapshot after a cycle.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <vector>
#include <mutex>
#include <string>
#include <vector>

#include <json/value.h>

namespace devhost {

class EventLog {
public:
    // Sees every event, whole, on the thread that produced it.
    using Listener = std::function<void(const Json::Value& event)>;

    EventLog() = default;  // writes no lines
    explicit EventLog(std::FILE* out) : writes_lines_(out != nullptr), out_(out) {}

    // Whether anything takes the events: a file or a listener.
    bool enabled() const { return writes_lines_ || !listeners_.empty(); }
    bool writes_lines() const { return writes_lines_; }
    // Listeners are added before the controller starts.
    void add_listener(Listener listener) { listeners_.push_back(std::move(listener)); }

    // Adds "time", "data_id" and "event" to `fields`, writes the line and
    // hands the event to every listener.
    void write(std::uint32_t data_id, const char* event, Json::Value fields);

    // Lines go to `out` from now on, between two lines; returns the file
    // they went to, for its owner to close. Only for a log that writes
    // lines, and never with null: whether it writes lines stays as it was.
    std::FILE* replace(std::FILE* out);

private:
    const bool writes_lines_ = false;
    std::FILE* out_ = nullptr;  // under mutex_: another file after a replace
    std::vector<Listener> listeners_;
    std::mutex mutex_;
};

std::string hex(const unsigned char* bytes, std::size_t length);
// The bytes of `text` written as hex() writes them (either case); false
// for an odd count or a character that is not a hex digit.
bool from_hex(const std::string& text, std::vector<unsigned char>& bytes);
// The controller's local time with its offset from UTC, so that a reader
// elsewhere, or the same controller after a change of daylight saving
// time, places it: 2026-12-18T09:30:00.123+01:00.
std::string local_time_text();
std::string local_time_text(std::chrono::system_clock::time_point at);

}  // namespace devhost
