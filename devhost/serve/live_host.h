// The controller's side of one device: it turns the device's requests into
// exchanges for its link's thread, and its reports into events, status and
// the live view.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <json/value.h>

#include "devhost/serve/alarm_board.h"
#include "devhost/serve/alarm_log.h"
#include "devhost/serve/device_health.h"
#include "devhost/events/event_log.h"
#include "devhost/link/bring_up_hint.h"
#include "devhost/link/exchange_outcome.h"
#include "devhost/link/link_settings.h"
#include "devhost/settings/threshold_limits.h"
#include "host/device_host.h"

class SPModbus;

namespace devhost {

// An exchange that the device asked for during its last call.
struct Request {
    enum class Kind { Read, WriteOne, WriteMany };
    Kind kind = Kind::Read;
    int start = 0;  // register address
    int count = 0;
    int value = 0;                      // WriteOne
    std::vector<std::uint16_t> values;  // WriteMany
};

// What the operator sees of a device.
struct DeviceStatus {
    std::uint64_t cycles = 0;
    std::uint64_t errors = 0;
    FailureCounts failures{};  // `errors` by kind
    std::string last_error;
    std::string last_update;  // the record's own time
    // The instant of `last_update`, which its text alone cannot tell in the
    // hour the clocks go back; none where it could not be placed.
    std::optional<std::int64_t> last_update_instant;
    // The values are the stored record's, handed back at start: no cycle
    // of this run has completed yet.
    bool restored = false;
    DeviceHealth health;
    std::map<std::string, std::string> alarms;  // standing: key -> text
    std::deque<std::string> alarm_changes;      // the latest raised and cleared, oldest first
    std::uint64_t reports = 0;                  // analog reports
    // Standing: key -> what it is.
    std::map<std::string, AlarmFacts> alarm_facts;
    // The bring-up hints its failures called for, each kind once, in the
    // order they came.
    std::vector<std::string> hints;
};

// The snapshot the live view shows, and beside it what stood at the end of
// the cycle it shows: a view that draws the values beside these never
// mixes two cycles, however many cycles came since it was taken.
struct ShownSnapshot {
    Json::Value values;
    std::uint64_t cycles = 0;
    std::string update;
    std::optional<std::int64_t> update_instant;
    bool restored = false;  // the stored record's values, not a cycle's
    std::map<std::string, std::string> alarms;
    std::map<std::string, AlarmFacts> alarm_facts;
    std::deque<std::string> alarm_changes;
};

class LiveHost : public DeviceHost {
public:
    LiveHost(std::uint32_t data_id, SPModbus& device, EventLog& events);

    std::optional<Request> take_request();
    const std::optional<LinkSettings>& link() const { return link_; }
    const std::string& link_error() const { return link_error_; }

    void set_thresholds(std::map<std::string, ThresholdLimits> limits) {
        limits_ = std::move(limits);
    }
    // The signals' names by alarm id, for the alarms whose reports name none
    // (threshold_signal_names).
    void set_signal_names(std::map<std::string, std::string> names) {
        signal_names_ = std::move(names);
    }
    // Every raise and clear goes to `log` too; set before the first poll.
    void log_alarms_to(AlarmLog* log) { alarm_log_ = log; }

    // The link's thread reports what happened to the device's exchanges;
    // the first failure of each kind of `hint` tells the operator what to
    // look at, in a hint event and in status().hints.
    void exchange_failed(ExchangeOutcome kind, const std::string& error,
                         std::optional<HintKind> hint = std::nullopt);
    // And, at the end of every poll, whether it completed a cycle: the one
    // place where the device's health is judged.
    void poll_ended(bool completed);
    // Never polled: its settings failed.
    void not_polled();

    // A record stored before the start is about to be handed back to the
    // device (`record`: its bytes as stored). What the device does with it
    // until restore_ended() is no measurement: no cycle is counted, no
    // history row stored, its time is the record's own, and the alarms it
    // raises are told as restored.
    // `instant`: the row's stored instant, where it has one.
    void restore_begins(const std::vector<unsigned char>& record,
                        std::optional<std::int64_t> instant = std::nullopt);
    void restore_ended();
    // Every cycle's snapshot for the event log, as snapshot_json_text gives it.
    void snapshot_written(const std::string& snapshot_json, bool restored = false);
    // The view's, taken between two cycles.
    void snapshot_shown(Json::Value snapshot);
    DeviceStatus status() const;
    ShownSnapshot shown() const;
    std::uint64_t cycles() const;
    // The records the device completed: its cycles, and the one handed back
    // at start; what a reader of its snapshot waits for.
    std::uint64_t records() const;

    // Called for every record the device stores, with the kind its last
    // SendSP gave: a device hands each record out before it stores it, and
    // the kind says which format the stored bytes are in.
    std::function<void(int kind, const unsigned char*, unsigned)> on_history;

    int modbus_read_registers(int start, int count) override;
    int modbus_write_register(int address, int value) override;
    int modbus_write_registers(int start, int count, const unsigned short* values) override;
    int InitSetting(const Json::Value& settings) override;
    int SendSP(int kind, const unsigned char* record, unsigned length, bool flag) override;
    int SaveDeviceHistory(const unsigned char* record, unsigned length) override;
    int CheckThreshold(const std::string& signal_id, const std::string& signal_name, float value,
                       int flag) override;
    int CheckThresholdBool(int level, const std::string& signal_name, const std::string& alarm_id,
                           const std::string& value_text, const std::string& alarm_text,
                           bool active, unsigned short flag) override;
    int CheckAOReport(const std::string& signal_id, float value) override;
    bool DoBatchCheckThreshold(const std::vector<rule_value>& values) override;
    int DeviceIoControl(int code, const void* in_buf, int in_len, void* out_buf, int out_len,
                        int& out_used) override;

private:
    void write_event(const char* name, Json::Value fields);
    void health_event();
    void set_alarm(const std::string& id, const std::string& name, bool raised,
                   const std::string& text, AlarmFacts facts);

    std::uint32_t data_id_;
    SPModbus& device_;
    EventLog& events_;
    std::optional<Request> pending_;
    std::optional<LinkSettings> link_;
    std::string link_error_;
    int record_kind_ = 0;  // the link's thread only
    // The link's thread only: a stored record is being handed back, and its
    // own time.
    bool restoring_ = false;
    std::string restored_time_;
    std::optional<std::int64_t> restored_instant_;
    bool health_changed_ = false;            // since the last health event
    std::array<bool, kHintKinds> hinted_{};  // the link's thread only
    std::map<std::string, ThresholdLimits> limits_;
    std::map<std::string, std::string> signal_names_;
    AlarmLog* alarm_log_ = nullptr;
    mutable std::mutex status_mutex_;
    DeviceStatus status_;
    std::uint64_t records_ = 0;
    ShownSnapshot shown_;
    // The link's thread only: the device's reports, and the standing alarms
    // whose text changed since status_ last showed them.
    AlarmBoard board_;
    std::vector<std::size_t> retexted_;
    std::vector<bool> retext_marked_;       // by slot: in retexted_
    std::vector<AlarmFacts> retext_facts_;  // by slot: the new text's
};

}  // namespace devhost
