// The controller's event stream: one JSON object per line for each host
// operation that a device called, and each device's snapshot after a cycle.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <json/value.h>

namespace devhost {

class EventLog {
public:
    // Sees every event but the snapshots, whole, on the thread that
    // produced it.
    using Listener = std::function<void(const Json::Value& event)>;
    // Sees each snapshot: its device, the event's time, and the snapshot
    // as the line carries it (snapshot_text.h).
    using SnapshotListener = std::function<void(std::uint32_t data_id, const std::string& time,
                                                const std::string& snapshot_json)>;

    EventLog() = default;  // writes no lines
    explicit EventLog(std::FILE* out) : writes_lines_(out != nullptr), out_(out) {}

    // Whether anything takes the events: a file or a listener.
    bool enabled() const { return writes_lines_ || !listeners_.empty(); }
    bool writes_lines() const { return writes_lines_; }
    // Listeners are added before the controller starts.
    void add_listener(Listener listener, SnapshotListener snapshots = {}) {
        listeners_.push_back(std::move(listener));
        if (snapshots) snapshot_listeners_.push_back(std::move(snapshots));
    }

    // Adds "time", "data_id" and "event" to `fields`, writes the line and
    // hands the event to every listener.
    void write(std::uint32_t data_id, const char* event, Json::Value fields);
    // The "snapshot" event, its line made around `snapshot_json` (compact
    // JSON in the form json_text writes), which is not parsed again.
    // `restored`: the snapshot of a stored record handed back at start,
    // marked so in the line and not handed to the snapshot listeners.
    void write_snapshot(std::uint32_t data_id, const std::string& snapshot_json,
                        bool restored = false);

    // Lines go to `out` from now on, between two lines; returns the file
    // they went to, for its owner to close. Only for a log that writes
    // lines, and never with null: whether it writes lines stays as it was.
    std::FILE* replace(std::FILE* out);

private:
    const bool writes_lines_ = false;
    std::FILE* out_ = nullptr;  // under mutex_: another file after a replace
    void put_line(const std::string& line);

    std::vector<Listener> listeners_;
    std::vector<SnapshotListener> snapshot_listeners_;
    std::mutex mutex_;
};

// An event's time: the controller's local time with its offset from UTC,
// so that a reader elsewhere, or the same controller after a change of
// daylight saving time, places it, to the millisecond, as the host calls
// of one cycle come within milliseconds of each other:
// 2026-12-18T09:30:00.123+01:00 (format/time_text.h).
std::string local_time_text();
std::string local_time_text(std::chrono::system_clock::time_point at);

}  // namespace devhost
