// The controller's event stream: one JSON object per line for each host
// operation that a device called, and each device's snapshot after a cycle.
#pragma once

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
    explicit EventLog(std::FILE* out) : out_(out) {}

    // Whether anything takes the events: a file or a listener.
    bool enabled() const { return out_ != nullptr || !listeners_.empty(); }
    bool writes_lines() const { return out_ != nullptr; }
    // Listeners are added before the controller starts.
    void add_listener(Listener listener) { listeners_.push_back(std::move(listener)); }

    // Adds "time", "data_id" and "event" to `fields`, writes the line and
    // hands the event to every listener.
    void write(std::uint32_t data_id, const char* event, Json::Value fields);

    // Lines go to `out` from now on, between two lines; returns the file
    // they went to, for its owner to close.
    std::FILE* replace(std::FILE* out);

private:
    std::FILE* out_ = nullptr;
    std::vector<Listener> listeners_;
    std::mutex mutex_;
};

std::string hex(const unsigned char* bytes, std::size_t length);
// The bytes of `text` written as hex() writes them (either case); false
// for an odd count or a character that is not a hex digit.
bool from_hex(const std::string& text, std::vector<unsigned char>& bytes);
std::string local_time_text();  // 2026-12-18T09:30:00.123

}  // namespace devhost
