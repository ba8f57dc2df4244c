// The controller's event stream: one JSON object per line for each host
// operation that a device called, each device's snapshot after a cycle, and
// what changed: alarms, health, links, operators' requests, start and stop.
// The lines may keep only what changed (event_level.h).
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <json/value.h>

#include "devhost/events/event_level.h"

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
    explicit EventLog(std::FILE* out, EventLevel level = EventLevel::All)
        : writes_lines_(out != nullptr), level_(level), out_(out) {}

    // Whether anything takes the events: a file or a listener.
    bool enabled() const { return writes_lines_ || !listeners_.empty(); }
    // Whether anything takes the events of a steady cycle (the host calls,
    // the snapshot): lines at EventLevel::All, or a listener. Without, a
    // cycle makes none of them.
    bool takes_every_event() const {
        return (writes_lines_ && level_ == EventLevel::All) || !listeners_.empty();
    }
    bool writes_lines() const { return writes_lines_; }
    EventLevel level() const { return level_; }
    // Listeners are added before the controller starts.
    void add_listener(Listener listener, SnapshotListener snapshots = {}) {
        listeners_.push_back(std::move(listener));
        if (snapshots) snapshot_listeners_.push_back(std::move(snapshots));
    }

    // Adds "time", "data_id" and "event" to `fields`, writes the line and
    // hands the event to every listener.
    void write(std::uint32_t data_id, const char* event, Json::Value fields);
    // An event of the controller's own (its start, a link), of no one
    // device: no "data_id".
    void write_controller(const char* event, Json::Value fields);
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
    const EventLevel level_ = EventLevel::All;
    std::FILE* out_ = nullptr;  // under mutex_: another file after a replace
    void put_line(const std::string& line);
    void hand_out(const char* event, Json::Value& fields);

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
