// What the controller publishes, made from its events: the topics under
// the prefix and the data id, and the JSON payloads that docs/devhost.md describes.
//
// Alarms are published when they change: the devices report every alarm
// they check on every cycle, raised or not, and a subscriber wants to hear
// "raised" once and "cleared" once. Health is published when the
// controller's judgement of a device changes, or its last error changes (at
// most once a second each), and every health period in any case.
//
// Safe to call from several threads: the link threads hand in events, the
// bridge's thread asks for health.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <json/value.h>

#include "devhost/format/json_text.h"
#include "devhost/mqtt/outbox.h"

namespace devhost {

class MqttMessages {
public:
    using Clock = std::chrono::steady_clock;

    MqttMessages(std::string prefix, int qos, Clock::duration health_period);

    std::vector<OutboxMessage> on_event(const Json::Value& event);
    // The snapshot's message, made around its text as the event log hands
    // it over (EventLog::SnapshotListener).
    OutboxMessage snapshot(std::uint32_t data_id, const std::string& time,
                           const std::string& snapshot_json) const;
    std::vector<OutboxMessage> health_due(Clock::time_point now);

    std::string topic(std::uint32_t data_id, const char* leaf) const;
    std::string status_topic() const { return prefix_ + "/status"; }
    std::string outbox_topic() const { return prefix_ + "/outbox"; }
    std::string control_filter() const { return prefix_ + "/+/control"; }
    const std::string& prefix() const { return prefix_; }
    int alarm_qos() const { return qos_ < 1 ? 1 : qos_; }

private:
    struct Health {
        std::uint64_t cycles = 0;
        std::uint64_t errors = 0;
        std::map<std::string, std::uint64_t> failures;  // errors by the event's kind
        std::string last_error;
        std::string state = "starting";  // as the controller judged it
        std::string last_good;           // when its last good cycle ended
        bool judged = false;             // the controller has judged it once
        bool changed = true;             // since the last message
        bool published = false;
        Clock::time_point last_published{};
    };

    OutboxMessage alarm(const Json::Value& event, bool raised, Json::Value fields) const;

    std::string prefix_;
    int qos_;
    Clock::duration health_period_;
    // Records whether the alarm under `key` now stands; true when that is news.
    bool changes(const std::string& key, bool raised);

    std::mutex mutex_;
    std::set<std::string> raised_;  // "<data id>/<kind>/<id>" of each standing alarm
    std::map<std::uint32_t, Health> health_;
};

}  // namespace devhost
