// What the web server reads of the controller: its devices, their status,
// the latest snapshot and the alarms standing beside it, their links and
// the links' exchange times, and how the history's writer keeps up. The one place that knows how
// the controller keeps them, so that serving follows it when that changes. Never asks a device
// anything: a request costs no exchange and no snapshot.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <json/value.h>

#include "devhost/history/history_writer.h"
#include "devhost/link/exchange_outcome.h"
#include "devhost/link/exchange_times.h"
#include "devhost/profile/device_profile.h"
#include "devhost/serve/alarm_log.h"

namespace devhost {

class Controller;

struct DeviceState {
    std::uint32_t data_id = 0;
    std::string type;
    // What its values are (unit, group, metric); nullptr for none.
    std::shared_ptr<const DeviceProfile> profile;
    bool polled = false;  // false: its settings failed
    std::string link;     // "tcp 127.0.0.1:1502 unit 1"
    int interval_ms = 0;
    std::uint64_t cycles = 0;
    std::uint64_t errors = 0;
    FailureCounts failures{};
    std::string last_error;
    std::string last_update;  // the latest record's own time
    std::optional<std::int64_t> last_update_instant;
    // Judged by the controller once per cycle (device_health.h), and aged
    // at the moment of the read.
    std::string health;  // "starting", "ok", "failing", "not polled"
    int failed_in_a_row = 0;
    bool stale = false;     // its values are older than its cycles should leave them
    bool restored = false;  // they are the stored record's, handed back at start
    std::string last_good;  // when its last good cycle ended, with offset; "" for never
    std::optional<std::int64_t> age_seconds;  // since then, in whole seconds
    // The latest snapshot, and the time, cycles and alarms of the cycle it shows.
    Json::Value snapshot;
    std::string snapshot_update;
    std::uint64_t snapshot_cycles = 0;
    std::map<std::string, std::string> alarms;  // standing: key -> text
    std::vector<std::string> alarm_changes;     // the latest, oldest first
    // Standing: key -> what it is.
    std::map<std::string, AlarmFacts> alarm_facts;
    std::optional<ExchangeTimes::Histogram> exchange_times;
};

// A link the devices are polled on, by its description as each device's
// "link" says it ("127.0.0.1:1502", "/dev/ttyS1 9600 8N1").
struct LinkState {
    std::string link;
    bool up = false;  // the last exchange with one of its meters got an answer
};

class DeviceView {
public:
    explicit DeviceView(const Controller& controller) : controller_(controller) {}

    std::vector<DeviceState> devices() const;
    std::optional<DeviceState> device(std::uint32_t data_id) const;
    // The plug-in type a data id is configured with, "" for none.
    std::string type_of(std::uint32_t data_id) const;
    // The links of the polled devices, each once.
    std::vector<LinkState> links() const;
    // The history writer's figures; none when no history is kept.
    std::optional<HistoryWriter::Figures> history() const;
    // The latest alarm changes of every device, or of `data_id`'s.
    AlarmLog::Latest alarm_changes(std::size_t count, std::optional<std::uint32_t> data_id) const;

private:
    const Controller& controller_;
};

}  // namespace devhost
