// What the events become on the broker: topics, payloads, retained flags,
// alarms only when they change, health on a change and on its period.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <json/reader.h>

#include "tests/support/json_text.h"
#include "devhost/mqtt/mqtt_messages.h"

namespace {

using devhost::MqttMessages;
using Clock = MqttMessages::Clock;

// Hands made-up events to MqttMessages and checks the messages it answers with; no broker, outbox
// or socket takes part. event() puts the three common fields around a body, and the tests parse
// the returned payloads again to look at single fields. A MqttMessages carries state from call to
// call, such as which alarms are raised and the counts behind a device's health, so the order of
// events within a test matters and each test makes its own object. Health is asked for through
// health_due with a time the test chooses, so nothing here sleeps.
Json::Value event(const char* name, std::uint32_t id, Json::Value fields = Json::objectValue) {
    fields["event"] = name;
    fields["data_id"] = id;
    fields["time"] = "2026-12-18T09:30:00.123";
    return fields;
}

// Between two calls only the active field and the two texts differ; level, alarm id, flag and
// device 12 stay the same, so a message that follows comes from the change of state.
Json::Value bool_check(bool active, const char* value) {
    Json::Value f;
    f["level"] = 2;
    f["signal_name"] = "A相电压";
    f["alarm_id"] = "0418001";
    f["value_text"] = value;
    f["alarm_text"] = active ? "当前值245高于阈值:240" : "";
    f["active"] = active;
    f["flag"] = 1;
    return event("CheckThresholdBool", 12, f);
}

TEST(MqttMessagesTest, SnapshotsAreRetainedAndReplaceEachOtherReportsAreNot) {
    // The arguments are the topic prefix, which may itself hold a slash, the QoS asked for, and
    // the period of the health messages.
    MqttMessages m("site/devhost", 0, std::chrono::seconds(60));
    // The snapshot's text as the event log hands it over, made of the
    // plug-in's without parsing it (snapshot_text.h).
    const std::string snapshot = R"({"A相电压":230.5,"PT":100,"name":"x\"y"})";
    const devhost::OutboxMessage snap = m.snapshot(12, "2026-12-18T09:30:00.123", snapshot);
    EXPECT_EQ(snap.topic, "site/devhost/12/snapshot");
    EXPECT_TRUE(snap.retain);
    EXPECT_EQ(snap.qos, 0);
    // The key holds the device's number, so a waiting snapshot is replaced by a newer one of the
    // same device and not by another device's.
    EXPECT_EQ(snap.collapse_key, "snapshot/12");
    // Byte for byte what the payload was when it was made of the parsed
    // snapshot, for subscribers that compare or grep payloads.
    Json::Value made;
    made["time"] = "2026-12-18T09:30:00.123";
    made["data_id"] = 12;
    made["snapshot"] = json(snapshot);
    // jsoncpp keeps an object's keys sorted, so this text has data_id, snapshot, time whatever the
    // order of the assignments, and the payload put together from text must follow that order. The
    // literal's own keys are sorted already, so parsing it does not reorder them.
    EXPECT_EQ(snap.payload, devhost::json_text(made));
    EXPECT_NE(snap.payload.find("A相电压"), std::string::npos) << "UTF-8 as it is, not escaped";
    EXPECT_TRUE(m.on_event(event("snapshot", 12)).empty()) << "not an event of its own any more";

    Json::Value r;
    r["signal_id"] = "012645671901";
    r["value"] = 231.5;
    const auto report = m.on_event(event("CheckAOReport", 12, r));
    ASSERT_EQ(report.size(), 1u);
    EXPECT_EQ(report[0].topic, "site/devhost/12/report");
    EXPECT_FALSE(report[0].retain);
    // Without a key each report waits in the outbox on its own, and a later one does not push it
    // out.
    EXPECT_TRUE(report[0].collapse_key.empty());
    EXPECT_EQ(json(report[0].payload)["value"].asDouble(), 231.5);

    // No message at once does not mean the event is ignored: SaveDeviceHistory and on_error feed
    // the counts that health_due reports.
    for (const char* quiet : {"SendSP", "SaveDeviceHistory", "DoBatchCheckThreshold", "on_error"}) {
        EXPECT_TRUE(m.on_event(event(quiet, 12)).empty()) << quiet;
    }
    EXPECT_EQ(m.status_topic(), "site/devhost/status");
    // The plus stands for exactly one topic level, so a single subscription covers
    // site/devhost/12/control and the same topic of the other devices.
    EXPECT_EQ(m.control_filter(), "site/devhost/+/control");
}

TEST(MqttMessagesTest, AnAlarmIsPublishedOnceRaisedAndOnceClearedAtLeastQosOne) {
    // QoS 0 is asked for here, yet the alarms below must come with 1.
    MqttMessages m("p", 0, std::chrono::seconds(60));
    std::vector<std::string> states;
    // Seven events, three messages: the first false finds nothing raised, the first true raises,
    // its two repeats are quiet, the next false clears, its repeat is quiet, and the last true
    // raises again.
    for (bool active : {false, true, true, true, false, false, true}) {
        for (const auto& msg : m.on_event(bool_check(active, active ? "245" : "230"))) {
            EXPECT_EQ(msg.topic, "p/12/alarm");
            EXPECT_EQ(msg.qos, 1);
            EXPECT_FALSE(msg.retain);
            const Json::Value p = json(msg.payload);
            EXPECT_EQ(p["alarm_id"].asString(), "0418001");
            EXPECT_EQ(p["signal_name"].asString(), "A相电压");
            EXPECT_EQ(p["level"].asInt(), 2);
            states.push_back(p["state"].asString() + " " + p["value_text"].asString());
        }
    }
    EXPECT_EQ(states, (std::vector<std::string>{"raised 245", "cleared 230", "raised 245"}));

    // The same alarm of another device is another alarm.
    Json::Value other = bool_check(true, "250");
    // Device 12's alarm with the same id is still raised from the loop's last event, so a state
    // kept by alarm id alone would swallow this one.
    other["data_id"] = 13;
    EXPECT_EQ(m.on_event(other).size(), 1u);
}

TEST(MqttMessagesTest, HostLimitsRaiseAndClearOnlyWhereTheyDecide) {
    MqttMessages m("p", 1, std::chrono::seconds(60));
    Json::Value f;
    f["signal_id"] = "012645671901";
    f["signal_name"] = "A相电压";
    f["value"] = 251.0;
    f["flag"] = 0;
    EXPECT_TRUE(m.on_event(event("CheckThreshold", 3, f)).empty()) << "no limit, no alarm";
    // Up to here the event had no such field and gave no alarm; the field's presence is what makes
    // this check one that can raise or clear.
    f["raised"] = true;
    const auto raised = m.on_event(event("CheckThreshold", 3, f));
    ASSERT_EQ(raised.size(), 1u);
    EXPECT_EQ(json(raised[0].payload)["state"].asString(), "raised");
    EXPECT_EQ(json(raised[0].payload)["value"].asDouble(), 251.0);
    EXPECT_TRUE(m.on_event(event("CheckThreshold", 3, f)).empty());
    // This clears the raise of two calls before; the repeat in between was quiet and left the
    // alarm raised.
    f["raised"] = false;
    f["value"] = 240.0;
    const auto cleared = m.on_event(event("CheckThreshold", 3, f));
    ASSERT_EQ(cleared.size(), 1u);
    EXPECT_EQ(json(cleared[0].payload)["state"].asString(), "cleared");
}

// The state is the controller's judgement (its "health" events); the
// counts are the device's own events.
TEST(MqttMessagesTest, HealthComesOnAChangeAtMostOnceASecondAndOnItsPeriod) {
    // The messages fall at t0, then 1, 4, 14 and 15 seconds after it; with a period of 10 seconds
    // only the one at 14 has waited a whole period.
    MqttMessages m("p", 1, std::chrono::seconds(10));
    const auto t0 = Clock::now();
    EXPECT_TRUE(m.health_due(t0).empty()) << "no device has been heard from";
    // What on_event returns is dropped here: a judgement shows only in the next health_due.
    const auto judged = [&](const char* state) {
        Json::Value f;
        f["state"] = state;
        f["last_good"] = "2026-12-19T05:41:17.000+00:00";
        m.on_event(event("health", 5, f));
    };

    Json::Value restored;
    restored["restored"] = true;
    m.on_event(event("SaveDeviceHistory", 5, restored));
    m.on_event(event("SaveDeviceHistory", 5));
    judged("ok");
    auto h = m.health_due(t0);
    ASSERT_EQ(h.size(), 1u);
    EXPECT_EQ(h[0].topic, "p/5/health");
    EXPECT_TRUE(h[0].retain);
    EXPECT_EQ(h[0].collapse_key, "health/5");
    Json::Value p = json(h[0].payload);
    EXPECT_EQ(p["state"].asString(), "ok");
    EXPECT_EQ(p["last_good"].asString(), "2026-12-19T05:41:17.000+00:00");
    EXPECT_EQ(p["cycles"].asUInt(), 1u) << "a stored record handed back at start is no cycle";
    EXPECT_EQ(p["errors"].asUInt(), 0u);

    m.on_event(event("SaveDeviceHistory", 5));
    // Two seconds is past the one-second limit and short of the period, so only the lack of a
    // change keeps this quiet.
    EXPECT_TRUE(m.health_due(t0 + std::chrono::seconds(2)).empty()) << "another cycle is no change";

    Json::Value err;
    err["kind"] = "timeout";
    err["error"] = "timed out";
    m.on_event(event("on_error", 5, err));
    EXPECT_TRUE(m.health_due(t0 + std::chrono::milliseconds(500)).empty()) << "not twice a second";
    // The change held back at half a second is not lost; it goes out as soon as a full second has
    // passed since the message at t0.
    h = m.health_due(t0 + std::chrono::seconds(1));
    ASSERT_EQ(h.size(), 1u) << "a new error";
    p = json(h[0].payload);
    EXPECT_EQ(p["state"].asString(), "ok") << "one failed exchange is not yet failing";
    // The cycle that caused no message of its own is counted all the same and travels with the
    // next one.
    EXPECT_EQ(p["cycles"].asUInt(), 2u);
    EXPECT_EQ(p["errors"].asUInt(), 1u);
    EXPECT_EQ(p["last_error"].asString(), "timed out");

    m.on_event(event("on_error", 5, err));
    EXPECT_TRUE(m.health_due(t0 + std::chrono::seconds(3)).empty()) << "the same failure again";
    judged("failing");
    h = m.health_due(t0 + std::chrono::seconds(4));
    ASSERT_EQ(h.size(), 1u) << "the controller's judgement changed";
    EXPECT_EQ(json(h[0].payload)["state"].asString(), "failing");
    Json::Value crc;
    crc["kind"] = "crc";
    crc["error"] = "timed out";  // the same text: the kind alone tells them apart
    m.on_event(event("on_error", 5, crc));
    // The last message went out at t0 + 4 s, so exactly the ten seconds of the period have passed.
    h = m.health_due(t0 + std::chrono::seconds(14));
    ASSERT_EQ(h.size(), 1u) << "the period";
    p = json(h[0].payload);
    // Two timeouts and one crc; the second timeout was counted although it caused no message.
    EXPECT_EQ(p["errors"].asUInt(), 3u);
    EXPECT_EQ(p["failures"]["timeout"].asUInt(), 2u);
    EXPECT_EQ(p["failures"]["crc"].asUInt(), 1u);

    m.on_event(event("SaveDeviceHistory", 5));
    judged("ok");
    h = m.health_due(t0 + std::chrono::seconds(15));
    ASSERT_EQ(h.size(), 1u) << "recovered";
    EXPECT_EQ(json(h[0].payload)["state"].asString(), "ok");
    // Recovery changes the state but keeps the text of the last error, so a subscriber still sees
    // what went wrong before.
    EXPECT_EQ(json(h[0].payload)["last_error"].asString(), "timed out");
}

}  // namespace
