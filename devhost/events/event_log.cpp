/*
 * Stamps each event with its time and name, hands it to the listeners and then, if the level lets
 * it through, writes it as one flushed line. Snapshots take a path of their own, as text.
 * Listeners run on the calling thread without the mutex, which guards only the output file.
 */
#include "devhost/events/event_log.h"

#include <chrono>

#include "devhost/format/json_text.h"
#include "devhost/format/time_text.h"

namespace devhost {

std::string local_time_text() { return local_time_text(std::chrono::system_clock::now()); }

std::string local_time_text(std::chrono::system_clock::time_point at) {
    return local_rfc3339(at, true);
}

void EventLog::write(std::uint32_t data_id, const char* event, Json::Value fields) {
    if (!enabled()) return;
    fields["data_id"] = data_id;
    hand_out(event, fields);
}

void EventLog::write_controller(const char* event, Json::Value fields) {
    if (!enabled()) return;
    hand_out(event, fields);
}

void EventLog::hand_out(const char* event, Json::Value& fields) {
    fields["time"] = local_time_text();
    fields["event"] = event;
    for (const auto& listener : listeners_) listener(fields);
    if (writes_lines_ && event_at_level(level_, event)) put_line(json_text(fields));
}

// The members in the order json_text writes an object's: by name.
void EventLog::write_snapshot(std::uint32_t data_id, const std::string& snapshot_json,
                              bool restored) {
    if (!enabled()) return;
    const std::string time = local_time_text();
    // A stored record handed back is no new snapshot for those who publish them.
    if (!restored) {
        for (const auto& listener : snapshot_listeners_) listener(data_id, time, snapshot_json);
    }
    if (!writes_lines_ || !event_at_level(level_, "snapshot")) return;
    std::string line = "{\"data_id\":" + std::to_string(data_id) + ",\"event\":\"snapshot\"";
    // The fixed text still to come is at most 39 characters, 16 of them for "restored", so 40
    // spares the line from growing again.
    line.reserve(line.size() + snapshot_json.size() + time.size() + 40);
    if (restored) line += ",\"restored\":true";
    line += ",\"snapshot\":";
    line += snapshot_json;
    line += ",\"time\":\"";
    line += time;
    line += "\"}";
    put_line(line);
}

// The lock spans all three calls, so lines of two threads cannot mix and a replace cannot fall
// between a line and its line feed.
void EventLog::put_line(const std::string& line) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::fwrite(line.data(), 1, line.size(), out_);
    std::fputc('\n', out_);
    std::fflush(out_);
}

std::FILE* EventLog::replace(std::FILE* out) {
    // Getting `out` itself back means it was not taken into use.
    if (!writes_lines_ || out == nullptr) return out;
    std::lock_guard<std::mutex> lock(mutex_);
    std::FILE* old = out_;
    out_ = out;
    return old;
}

}  // namespace devhost
