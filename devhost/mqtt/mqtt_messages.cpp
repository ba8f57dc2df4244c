/*
 * Turns the controller's JSON events into messages for the outbox. Alarms and reports come
 * straight back from on_event, while history, error and health events are folded into a record per
 * device, which health_due later turns into a message when one is due. Snapshots are built on
 * request and touch no shared state. One mutex guards the set of raised alarms and the health
 * records, so events and the health round may come from different threads.
 */
#include "devhost/mqtt/mqtt_messages.h"

#include "devhost/format/time_text.h"

namespace devhost {

namespace {

// A change of state is published at once, but a device that fails and
// recovers every cycle does not get a health message every cycle.
constexpr auto kHealthSpacing = std::chrono::seconds(1);

}  // namespace

MqttMessages::MqttMessages(std::string prefix, int qos, Clock::duration health_period)
    : prefix_(std::move(prefix)), qos_(qos), health_period_(health_period) {}

std::string MqttMessages::topic(std::uint32_t data_id, const char* leaf) const {
    return prefix_ + "/" + std::to_string(data_id) + "/" + leaf;
}

// `fields` is a copy holding what is particular to one kind of alarm; the members common to both
// kinds are added here. The message takes alarm_qos() rather than the qos_ of the other messages,
// and sets neither retain nor a collapse key.
OutboxMessage MqttMessages::alarm(const Json::Value& event, bool raised, Json::Value fields) const {
    fields["time"] = event["time"];
    fields["data_id"] = event["data_id"];
    fields["state"] = raised ? "raised" : "cleared";
    // Raised by a stored record handed back at start: it stood before.
    if (event["restored"].asBool()) fields["restored"] = true;
    OutboxMessage m;
    m.topic = topic(event["data_id"].asUInt(), "alarm");
    m.payload = json_text(fields);
    m.qos = alarm_qos();
    return m;
}

// Tells whether this report alters what is known of the alarm, and records it in the same locked
// step. Raise, raise, clear, clear on a new key gives true, false, true, false, so a repeated
// state sends nothing, nor does clearing an alarm that was not raised.
bool MqttMessages::changes(const std::string& key, bool raised) {
    std::lock_guard<std::mutex> lock(mutex_);
    return raised ? raised_.insert(key).second : raised_.erase(key) != 0;
}

std::vector<OutboxMessage> MqttMessages::on_event(const Json::Value& event) {
    std::vector<OutboxMessage> out;
    const std::string name = event["event"].asString();
    const std::uint32_t id = event["data_id"].asUInt();
    const std::string device = std::to_string(id);

    if (name == "CheckThresholdBool") {
        // The signal's name is part of the key, so signals sharing an alarm_id are tracked apart.
        // "/bool/" here and "/limit/" below keep the two kinds from meeting in the one set.
        const std::string key = device + "/bool/" + event["alarm_id"].asString() + "/" +
                                event["signal_name"].asString();
        const bool active = event["active"].asBool();
        if (changes(key, active)) {
            Json::Value f;
            f["alarm_id"] = event["alarm_id"];
            f["signal_name"] = event["signal_name"];
            f["level"] = event["level"];
            f["value_text"] = event["value_text"];
            f["alarm_text"] = event["alarm_text"];
            out.push_back(alarm(event, active, f));
        }
    } else if (name == "CheckThreshold") {
        // Only where the host's own limits decide: without them the device
        // merely handed over a value.
        if (event.isMember("raised")) {
            const std::string key = device + "/limit/" + event["signal_id"].asString();
            const bool raised = event["raised"].asBool();
            if (changes(key, raised)) {
                Json::Value f;
                f["signal_id"] = event["signal_id"];
                f["signal_name"] = event["signal_name"];
                f["value"] = event["value"];
                out.push_back(alarm(event, raised, f));
            }
        }
    } else if (name == "CheckAOReport") {
        Json::Value p;
        p["time"] = event["time"];
        p["data_id"] = id;
        p["signal_id"] = event["signal_id"];
        p["value"] = event["value"];
        OutboxMessage m;
        m.topic = topic(id, "report");
        m.payload = json_text(p);
        m.qos = qos_;
        out.push_back(std::move(m));
    } else if (name == "SaveDeviceHistory" || name == "on_error" || name == "health") {
        // Locked in this branch and not at the top of the method: changes() takes the same mutex,
        // which is not recursive, and would deadlock.
        std::lock_guard<std::mutex> lock(mutex_);
        Health& h = health_[id];
        if (name == "health") {
            // The controller's own judgement, once per cycle: the same as
            // every other reader's.
            const std::string state = event["state"].asString();
            // The flag stays set until health_due publishes, so a state that changes and returns
            // between two messages still brings one forward.
            if (state != h.state) h.changed = true;
            h.state = state;
            h.judged = true;
            h.last_good = event["last_good"].asString();
        } else if (name == "SaveDeviceHistory") {
            // A stored record handed back at start is no cycle.
            if (!event["restored"].asBool()) ++h.cycles;
        } else {
            ++h.errors;
            ++h.failures[event["kind"].asString()];
            const std::string error = event["error"].asString();
            // The same error again raises the counts without marking a change; the new counts then
            // go out with the next message that is due.
            if (error != h.last_error) h.changed = true;
            h.last_error = error;
        }
    }
    return out;
}

// The members in the order json_text writes an object's: by name.
OutboxMessage MqttMessages::snapshot(std::uint32_t data_id, const std::string& time,
                                     const std::string& snapshot_json) const {
    const std::string device = std::to_string(data_id);
    OutboxMessage m;
    m.topic = topic(data_id, "snapshot");
    // The snapshot is already JSON and is pasted in unparsed, so it must be a complete value;
    // `time` is not escaped either.
    m.payload = "{\"data_id\":" + device + ",\"snapshot\":";
    // The text still to come besides the two strings is 11 characters, 9 before the time and 2
    // after it, so 12 is enough to append without growing again.
    m.payload.reserve(m.payload.size() + snapshot_json.size() + time.size() + 12);
    m.payload += snapshot_json;
    m.payload += ",\"time\":\"";
    m.payload += time;
    m.payload += "\"}";
    m.qos = qos_;
    m.retain = true;
    // Successive snapshots of device 7 share the key "snapshot/7", which differs from its
    // "health/7".
    m.collapse_key = "snapshot/" + device;
    return m;
}

std::vector<OutboxMessage> MqttMessages::health_due(Clock::time_point now) {
    std::vector<OutboxMessage> out;
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& [id, h] : health_) {
        // Its counts may come a moment before the controller's judgement
        // of the cycle they belong to.
        if (!h.judged) continue;
        const auto since = now - h.last_published;
        // With a period of 60 s, a change 0.4 s after the last message waits until a call at 1 s
        // or later, and an unchanged device waits the full 60 s. The first message goes out as
        // soon as the device is judged.
        const bool due =
            !h.published || since >= health_period_ || (h.changed && since >= kHealthSpacing);
        if (!due) continue;
        Json::Value p;
        p["time"] = local_rfc3339_now();
        p["data_id"] = id;
        p["state"] = h.state;
        p["last_good"] = h.last_good.empty() ? Json::Value() : Json::Value(h.last_good);
        p["cycles"] = static_cast<Json::UInt64>(h.cycles);
        p["errors"] = static_cast<Json::UInt64>(h.errors);
        // Created as an object so that a device without failures shows {} and not null.
        Json::Value failures(Json::objectValue);
        for (const auto& [kind, count] : h.failures)
            failures[kind] = static_cast<Json::UInt64>(count);
        p["failures"] = failures;
        p["last_error"] = h.last_error;
        OutboxMessage m;
        m.topic = topic(id, "health");
        m.payload = json_text(p);
        m.qos = qos_;
        m.retain = true;
        m.collapse_key = "health/" + std::to_string(id);
        out.push_back(std::move(m));
        // Just the publishing marks are reset; cycles, errors and failures go on as running
        // totals.
        h.published = true;
        h.changed = false;
        h.last_published = now;
    }
    return out;
}

}  // namespace devhost
