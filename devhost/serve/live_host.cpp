#include "devhost/serve/live_host.h"

#include <cstring>
#include <sstream>

#include "devhost/format/hex_text.h"
#include "devhost/format/number_text.h"
#include "devhost/format/time_text.h"
#include "devhost/history/history_time.h"
#include "devhost/history/record_time.h"
#include "host/sp_modbus.h"

namespace devhost {

LiveHost::LiveHost(std::uint32_t data_id, SPModbus& device, EventLog& events)
    : data_id_(data_id), device_(device), events_(events) {}

std::optional<Request> LiveHost::take_request() {
    std::optional<Request> r;
    r.swap(pending_);
    return r;
}

int LiveHost::modbus_read_registers(int start, int count) {
    Request r;
    r.kind = Request::Kind::Read;
    r.start = start;
    r.count = count;
    pending_ = r;
    return 0;
}

int LiveHost::modbus_write_register(int address, int value) {
    Request r;
    r.kind = Request::Kind::WriteOne;
    r.start = address;
    r.value = value;
    pending_ = r;
    return 0;
}

int LiveHost::modbus_write_registers(int start, int count, const unsigned short* values) {
    Request r;
    r.kind = Request::Kind::WriteMany;
    r.start = start;
    r.count = count;
    if (values != nullptr && count > 0) r.values.assign(values, values + count);
    pending_ = r;
    return 0;
}

int LiveHost::InitSetting(const Json::Value& settings) {
    link_ = parse_link_settings(settings, device_.baud_rate_, link_error_);
    return link_ ? 0 : -1;
}

int LiveHost::SendSP(int kind, const unsigned char* record, unsigned length, bool flag) {
    record_kind_ = kind;
    if (!events_.takes_every_event()) return 0;
    Json::Value e;
    e["kind"] = kind;
    e["length"] = length;
    e["flag"] = flag;
    e["record"] = hex(record, length);
    write_event("SendSP", e);
    return 0;
}

// What the device calls while a stored record is handed back says so.
void LiveHost::write_event(const char* name, Json::Value fields) {
    if (restoring_) fields["restored"] = true;
    events_.write(data_id_, name, std::move(fields));
}

int LiveHost::SaveDeviceHistory(const unsigned char* record, unsigned length) {
    {
        std::lock_guard<std::mutex> lock(status_mutex_);
        ++records_;
        if (restoring_) {
            // The device stamped the record with the time of the load; its
            // values are as old as the stored record.
            status_.restored = true;
            status_.last_update = restored_time_;
            status_.last_update_instant = restored_instant_;
        } else {
            ++status_.cycles;
            status_.restored = false;
            status_.last_update = record_time_text(record, length);
            const auto now = std::chrono::system_clock::now();
            // The device stamps its record as it hands it over.
            status_.last_update_instant = record_instant(
                status_.last_update,
                std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count());
            if (status_.health.cycle_completed(now)) {
                health_changed_ = true;
            }
        }
        for (const std::size_t slot : retexted_) {
            const auto it = status_.alarms.find(board_.key(slot));
            if (it != status_.alarms.end()) it->second = board_.text(slot);
            const auto f = status_.alarm_facts.find(board_.key(slot));
            if (f != status_.alarm_facts.end()) {
                f->second.value = retext_facts_[slot].value;
                f->second.level = retext_facts_[slot].level;
            }
            retext_marked_[slot] = false;
        }
    }
    retexted_.clear();
    if (events_.takes_every_event()) {
        Json::Value e;
        e["length"] = length;
        e["record"] = hex(record, length);
        write_event("SaveDeviceHistory", e);
    }
    // A record handed back is stored already: a new row would invent a
    // measurement at the time of the start.
    if (on_history && !restoring_) on_history(record_kind_, record, length);
    return 0;
}

int LiveHost::CheckThreshold(const std::string& signal_id, const std::string& signal_name,
                             float value, int flag) {
    Json::Value e;
    const auto limit = limits_.find(signal_id);
    if (limit != limits_.end()) {
        const ThresholdLimits& l = limit->second;
        const bool high = l.above && value > *l.above;
        const bool low = l.below && value < *l.below;
        const std::string text = signal_name + ' ' + number_text(value) +
                                 (high ? " above " : " below ") +
                                 number_text(high ? *l.above : *l.below);
        AlarmFacts facts;
        facts.id = signal_id;
        facts.signal = signal_name;
        facts.value = static_cast<double>(value);
        set_alarm(signal_id, {}, high || low, text, std::move(facts));
        e["raised"] = high || low;
    }
    if (!events_.takes_every_event()) return 0;
    e["signal_id"] = signal_id;
    e["signal_name"] = signal_name;
    e["value"] = static_cast<double>(value);
    e["flag"] = flag;
    write_event("CheckThreshold", e);
    return 0;
}

int LiveHost::CheckThresholdBool(int level, const std::string& signal_name,
                                 const std::string& alarm_id, const std::string& value_text,
                                 const std::string& alarm_text, bool active, unsigned short flag) {
    // A cycle in mode 5 reports every threshold of every signal, nearly all
    // of them as they were: those cost one look at the board. A text is
    // built only when an alarm stands without one.
    const bool own_text = active && alarm_text.empty();
    if (!own_text && !events_.takes_every_event() &&
        board_.unchanged(alarm_id, signal_name, active, alarm_text)) {
        return 0;
    }
    AlarmFacts facts =
        threshold_bool_facts(level, signal_name, alarm_id, value_text, alarm_text, signal_names_);
    if (own_text) {
        set_alarm(alarm_id, signal_name, true, signal_name + " " + value_text, std::move(facts));
    } else {
        set_alarm(alarm_id, signal_name, active, alarm_text, std::move(facts));
    }
    if (!events_.takes_every_event()) return 0;
    Json::Value e;
    e["level"] = level;
    e["signal_name"] = signal_name;
    e["alarm_id"] = alarm_id;
    e["value_text"] = value_text;
    e["alarm_text"] = alarm_text;
    e["active"] = active;
    e["flag"] = flag;
    write_event("CheckThresholdBool", e);
    return 0;
}

int LiveHost::CheckAOReport(const std::string& signal_id, float value) {
    {
        std::lock_guard<std::mutex> lock(status_mutex_);
        ++status_.reports;
    }
    if (!events_.takes_every_event()) return 0;
    Json::Value e;
    e["signal_id"] = signal_id;
    e["value"] = static_cast<double>(value);
    write_event("CheckAOReport", e);
    return 0;
}

bool LiveHost::DoBatchCheckThreshold(const std::vector<rule_value>& values) {
    if (!events_.takes_every_event()) return false;
    Json::Value e;
    e["count"] = static_cast<Json::UInt64>(values.size());
    e["result"] = false;
    write_event("DoBatchCheckThreshold", e);
    return false;
}

// The controller serves no codes of its own: the reply stays as the device
// filled it, so that a write's outcome can be read back.
int LiveHost::DeviceIoControl(int, const void*, int, void*, int, int&) { return 0; }

void LiveHost::exchange_failed(ExchangeOutcome kind, const std::string& error,
                               std::optional<HintKind> hint) {
    // A meter that keeps failing one way would repeat its hint every
    // cycle: what to look at does not change until the operator acts.
    std::string hint_said;
    if (hint && link_ && !hinted_[static_cast<std::size_t>(*hint)]) {
        hinted_[static_cast<std::size_t>(*hint)] = true;
        hint_said = hint_text(*hint, *link_);
    }
    {
        std::lock_guard<std::mutex> lock(status_mutex_);
        ++status_.errors;
        ++status_.failures[static_cast<std::size_t>(kind)];
        status_.last_error = error;
        if (!hint_said.empty()) status_.hints.push_back(hint_said);
    }
    // A failing device's error is told once, by its health event.
    if (events_.takes_every_event()) {
        Json::Value e;
        e["kind"] = outcome_name(kind);
        e["error"] = error;
        write_event("on_error", e);
    }
    if (hint_said.empty() || !events_.enabled()) return;
    Json::Value e;
    e["kind"] = hint_kind_name(*hint);
    e["text"] = hint_said;
    e["error"] = error;
    write_event("hint", e);
}

// A completed cycle was judged when it stored its record; the event comes
// after the poll's own, as the link's judgement of it.
void LiveHost::poll_ended(bool completed) {
    if (!completed) {
        std::lock_guard<std::mutex> lock(status_mutex_);
        if (status_.health.cycle_failed(std::chrono::system_clock::now())) health_changed_ = true;
    }
    if (!health_changed_) return;
    health_changed_ = false;
    health_event();
}

void LiveHost::not_polled() {
    std::lock_guard<std::mutex> lock(status_mutex_);
    status_.health.state = HealthState::NotPolled;
}

void LiveHost::health_event() {
    if (!events_.enabled()) return;
    DeviceHealth h;
    std::string last_error;
    {
        std::lock_guard<std::mutex> lock(status_mutex_);
        h = status_.health;
        last_error = status_.last_error;
    }
    Json::Value e;
    e["state"] = health_name(h.state);
    e["failed_in_a_row"] = h.failed_in_a_row;
    if (h.last_good) e["last_good"] = local_rfc3339(*h.last_good);
    // Where the lines keep only changes, this is the one line that says
    // why the device fails.
    if (h.state == HealthState::Failing) e["last_error"] = last_error;
    write_event("health", e);
}

void LiveHost::restore_begins(const std::vector<unsigned char>& record,
                              std::optional<std::int64_t> instant) {
    restoring_ = true;
    restored_time_ = record_time_text(record.data(), static_cast<unsigned>(record.size()));
    restored_instant_ = instant;
    // A record the device will refuse may hold any bytes for a time: one
    // beyond what the clock counts (year 2242) is no time.
    constexpr std::int64_t kLatest = std::int64_t{1} << 33;
    const auto placed = place_stored_time(restored_time_, instant);
    if (!placed || placed->epoch < 0 || placed->epoch > kLatest) return;
    std::lock_guard<std::mutex> lock(status_mutex_);
    status_.health.restored(std::chrono::system_clock::from_time_t(placed->epoch));
}

void LiveHost::restore_ended() { restoring_ = false; }

void LiveHost::snapshot_written(const std::string& snapshot_json, bool restored) {
    events_.write_snapshot(data_id_, snapshot_json, restored);
}

void LiveHost::snapshot_shown(Json::Value snapshot) {
    // Taken on the link's thread between two cycles, so that the alarms
    // are those of the cycle the values come from.
    std::lock_guard<std::mutex> lock(status_mutex_);
    shown_.values = std::move(snapshot);
    shown_.cycles = status_.cycles;
    shown_.update = status_.last_update;
    shown_.update_instant = status_.last_update_instant;
    shown_.restored = status_.restored;
    shown_.alarms = status_.alarms;
    shown_.alarm_facts = status_.alarm_facts;
    shown_.alarm_changes = status_.alarm_changes;
}

// Raised and cleared alarms are shown at once; a standing alarm's new text
// (its value moves every cycle) waits for the end of the cycle, so that a
// cycle of reports takes the status lock once instead of once per report.
void LiveHost::set_alarm(const std::string& id, const std::string& name, bool raised,
                         const std::string& text, AlarmFacts facts) {
    constexpr std::size_t kChangesKept = 8;
    const AlarmBoard::Update u = board_.set(id, name, raised, text);
    const std::string& key = board_.key(u.slot);
    switch (u.change) {
        case AlarmBoard::Change::None:
            return;
        case AlarmBoard::Change::TextChanged:
            if (u.slot >= retext_marked_.size()) {
                retext_marked_.resize(u.slot + 1);
                retext_facts_.resize(u.slot + 1);
            }
            retext_facts_[u.slot] = std::move(facts);
            if (!retext_marked_[u.slot]) {
                retext_marked_[u.slot] = true;
                retexted_.push_back(u.slot);
            }
            return;
        case AlarmBoard::Change::Raised:
        case AlarmBoard::Change::Cleared:
            break;
    }
    const auto now = std::chrono::system_clock::now();
    AlarmChange logged;
    logged.data_id = data_id_;
    logged.raised = raised;
    {
        std::lock_guard<std::mutex> lock(status_mutex_);
        if (raised) {
            facts.raised = now;
            facts.restored = restoring_;
            status_.alarms[key] = text;
            status_.alarm_facts[key] = facts;
        } else {
            status_.alarms.erase(key);
            const auto stood = status_.alarm_facts.find(key);
            if (stood != status_.alarm_facts.end()) {
                facts.raised = stood->second.raised;
                facts.restored = stood->second.restored;
                status_.alarm_facts.erase(stood);
            }
            logged.cleared = now;
        }
        // A stored record handed back at start raises what stood when it was
        // stored: nothing new happened.
        const char* change = !raised ? " CLEARED " : restoring_ ? " RESTORED " : " RAISED  ";
        status_.alarm_changes.push_back(local_rfc3339(now) + change + key +
                                        (raised ? ": " + text : ""));
        if (status_.alarm_changes.size() > kChangesKept) status_.alarm_changes.pop_front();
    }
    if (events_.enabled()) {
        Json::Value e;
        e["alarm"] = key;
        e["state"] = raised ? "raised" : "cleared";
        if (raised) e["text"] = text;
        write_event("alarm", std::move(e));
    }
    if (alarm_log_ != nullptr) {
        logged.facts = std::move(facts);
        alarm_log_->add(std::move(logged));
    }
}

DeviceStatus LiveHost::status() const {
    std::lock_guard<std::mutex> lock(status_mutex_);
    return status_;
}

ShownSnapshot LiveHost::shown() const {
    std::lock_guard<std::mutex> lock(status_mutex_);
    return shown_;
}

std::uint64_t LiveHost::cycles() const {
    std::lock_guard<std::mutex> lock(status_mutex_);
    return status_.cycles;
}

std::uint64_t LiveHost::records() const {
    std::lock_guard<std::mutex> lock(status_mutex_);
    return records_;
}

}  // namespace devhost
