// The bridge against Debian's mosquitto: what a subscriber sees of the
// controller's cycles, alarms and reports, through broker outages, with a
// full outbox, and control requests with their replies.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <map>
#include <numeric>
#include <set>
#include <string>
#include <thread>

#include "devhost/mqtt/outbox.h"
#include "tests/devhost/mqtt/mqtt_fixture.h"
#include "tests/support/request_words.h"
#include "tests/support/sim_process.h"
#include "tests/support/small_file_system.h"

namespace {

using Transport = ModbusTestServer::Transport;

// Adds nothing to the fixture; it gives the tests their name.
class MqttBridgeTest : public MqttFixture {};

// One probe listens from the beginning, a second subscribes only after the controller and the
// bridge have stopped. What the second gets can then come only from what the broker retained.
TEST_F(MqttBridgeTest, TheLastSnapshotIsRetainedForASubscriberThatComesLater) {
    ModbusTestServer meter(Transport::Tcp);
    meter.set_register(1, 0, 23000);
    MqttProbe early(broker->port());
    ASSERT_TRUE(early.subscribed());
    start_controller("[" + tcp_device(12, meter.port()) + "]");
    ASSERT_TRUE(early.wait_for([](const MqttProbe::Messages& ms) {
        for (const auto& m : ms) {
            if (m.topic == "test/12/snapshot" &&
                m.json()["snapshot"]["A相电压"].asDouble() == 230.0)
                return true;
        }
        return false;
    })) << log();
    // A second value is needed to tell the last snapshot from the first: a broker that kept the
    // 230 V one would fail the comparison below.
    meter.set_register(1, 0, 23500);
    ASSERT_TRUE(eventually([&] {
        const auto s = early.on("test/12/snapshot");
        return !s.empty() && s.back().json()["snapshot"]["A相电压"].asDouble() == 235.0 &&
               !early.on("test/12/health").empty();
    })) << log();
    // The controller stops before the bridge, so the bridge is still there to take what the last
    // cycles produce.
    controller->request_stop();
    controller->wait();
    bridge->stop();
    // Read only now, since each cycle up to the stop may have published a newer snapshot in place
    // of the one seen above.
    const auto last = early.on("test/12/snapshot").back().json();
    EXPECT_EQ(last["data_id"].asUInt(), 12u);
    EXPECT_TRUE(last["time"].isString());

    MqttProbe later(broker->port());
    // A broker retains one message for a topic, so three matches mean one from each of the three
    // topics.
    ASSERT_TRUE(later.wait_for([](const MqttProbe::Messages& ms) {
        int seen = 0;
        for (const auto& m : ms) {
            if (m.topic == "test/12/snapshot" || m.topic == "test/12/health" ||
                m.topic == "test/status")
                ++seen;
        }
        return seen == 3;
    })) << "retained snapshot, health and status";
    const auto snapshots = later.on("test/12/snapshot");
    ASSERT_EQ(snapshots.size(), 1u);
    EXPECT_TRUE(snapshots[0].retain);
    // The whole message is compared, its time included, so an earlier snapshot with the same
    // voltage would not pass.
    EXPECT_EQ(snapshots[0].json(), last) << "the last one, and only it";
    const auto health = later.on("test/12/health").at(0).json();
    EXPECT_EQ(health["state"].asString(), "ok");
    EXPECT_GE(health["cycles"].asUInt(), 1u);
    EXPECT_EQ(health["errors"].asUInt(), 0u);
    EXPECT_EQ(later.on("test/status").at(0).json()["state"].asString(), "offline")
        << "a clean stop says so itself";
    // The early probe saw the first status, the late one just the retained last. Together they
    // show the change from online to offline.
    EXPECT_EQ(early.on("test/status").at(0).json()["state"].asString(), "online");
}

// A write the meter refuses is a link error like any other: the device's
// health names it, with the meter's exception.
TEST_F(MqttBridgeTest, ARefusedWriteReachesTheHealthWithTheMetersException) {
    // The simulator answers exception 3 at address 10 through a range of cycles far longer than
    // the test lasts, so it doesn't matter in which cycle the write arrives.
    work.write("refuse.json", R"({"steps": [
        {"cycle": 0, "until": 1000000, "fault": "exception:3", "address": 10}]})");
    simtest::SimProcess meter({"--tcp", "0", "--scenario", (work.path() / "refuse.json").string()});
    MqttProbe probe(broker->port(), "test/+/health");
    ASSERT_TRUE(probe.subscribed());
    start_controller("[" + tcp_device(12, meter.port()) + "]");
    ASSERT_TRUE(eventually([&] { return cycles() >= 1; })) << log();
    // The words are the register and its value: 500 to register 10, the address the scenario
    // refuses.
    auto reply = controller->control(12, 206, request_words({10, 500}), 0);
    // Waiting with a limit comes first, because get() alone would block the test for good if the
    // reply did not come.
    ASSERT_EQ(reply.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    const auto r = reply.get();
    ASSERT_TRUE(r.failed_exchange);
    EXPECT_EQ(r.failed_exchange->exception, 3);
    // The same text must appear in the reply to the control call and, further down, as the
    // health's last_error. Both are compared as a whole, so a change of wording in one place is
    // noticed.
    const std::string refused =
        "write of register 10 (function 06): Illegal data value (exception 03)";
    EXPECT_EQ(r.failed_exchange->error, refused);
    ASSERT_TRUE(probe.wait_for([&](const MqttProbe::Messages& ms) {
        for (const auto& m : ms) {
            const Json::Value h = m.json();
            // The count must be exactly 1: the refused write is counted once, and the polling
            // around it adds no errors of its own.
            if (h["last_error"] == refused && h["errors"].asUInt() == 1) return true;
        }
        return false;
    })) << log();
}

TEST_F(MqttBridgeTest, AThresholdAlarmIsRaisedAndClearedThroughItsHysteresisInCycleOrder) {
    ModbusTestServer meter(Transport::Tcp);
    meter.set_register(1, 0, 23000);
    MqttProbe probe(broker->port(), "test/+/alarm");
    ASSERT_TRUE(probe.subscribed());
    // The device's third argument is put in as the value of a setting and goes on behind it: the
    // text closes the b_mode object and then adds "thresholdSetting" as a further key. Its braces
    // have to balance for the configuration to stay valid JSON.
    start_controller("[" + tcp_device(5, meter.port(), R"({"b_mode": 5}, "thresholdSetting": {"a": {
        "ID": "0418", "SignalName": "A相电压", "UpValue": 240, "UpReconverValue": 235,
        "UpAlarmLevel": 2}})") +
                     "]");
    // Each value for a few cycles: raised at 240, held down to 235, cleared
    // at 235, raised again.
    for (std::uint16_t volts_x100 : {23000, 24500, 23700, 24000, 23400, 23800, 24100}) {
        // The values in volts are 230, 245, 237, 240, 234, 238 and 241. 245 raises the alarm; 237
        // is above 235 and 240 finds it raised already, so neither says anything; 234 clears it;
        // 238 is short of 240; 241 raises it again. Seven values make three messages.
        meter.set_register(1, 0, volts_x100);
        // The cycle under way when the register changes may have read the old value. Waiting for
        // three more to finish makes sure that at least one ran wholly with the new one.
        const auto until = cycles() + 3;
        ASSERT_TRUE(eventually([&] { return cycles() >= until; })) << volts_x100;
    }
    std::vector<std::string> seen;
    ASSERT_TRUE(probe.wait_for([&](const MqttProbe::Messages& ms) { return ms.size() >= 3; }))
        << log();
    // Everything is stopped before the messages are compared, so the list is no longer growing
    // while it is gone through.
    controller->request_stop();
    controller->wait();
    bridge->stop();
    for (const auto& m : probe.messages()) {
        const Json::Value a = m.json();
        EXPECT_EQ(m.topic, "test/5/alarm");
        EXPECT_EQ(m.qos, 1);
        EXPECT_EQ(a["alarm_id"].asString(), "0418001");
        EXPECT_EQ(a["signal_name"].asString(), "A相电压");
        EXPECT_EQ(a["level"].asInt(), 2);
        seen.push_back(a["state"].asString() + " " + a["value_text"].asString());
    }
    // The whole list is compared, so a surplus alarm in between fails as surely as a missing one
    // or a wrong order.
    EXPECT_EQ(seen, (std::vector<std::string>{"raised 245", "cleared 234", "raised 241"}));
}

// Reports numbered 1 to 40 stand for the traffic: five go out while the broker is up, the other 35
// while it is down. The numbers make a gap or a change of order visible at the probe.
TEST_F(MqttBridgeTest, WhatComesWhileTheBrokerIsDownArrivesAfterInOrderNoneLost) {
    MqttProbe probe(broker->port(), "test/#", "probe-outage");
    ASSERT_TRUE(probe.subscribed());
    start_bridge();
    for (int n = 1; n <= 5; ++n) report(7, n);
    // The first five must have arrived before the broker stops, or they could still be in the
    // outbox and blur the count of those that wait.
    ASSERT_TRUE(eventually([&] {
        return report_values(probe.messages(), "test/7/report").size() >= 5;
    })) << log();

    EXPECT_TRUE(bridge->figures().connected);

    broker->stop();
    // The bridge has to have noticed the loss before the next reports are made. Until then it
    // could still take itself for connected.
    ASSERT_TRUE(eventually([&] { return log().find("lost the connection") != std::string::npos; }))
        << log();
    for (int n = 6; n <= 40; ++n) report(7, n);
    // What /metrics shows of the outage: not connected, and the messages
    // waiting longer and longer.
    const devhost::MqttBridge::Figures down = bridge->figures();
    EXPECT_FALSE(down.connected);
    // Reports 6 to 40 are 35 messages. The bound is a lower one, since messages of the bridge's
    // own may wait beside them.
    EXPECT_GE(down.queued, 35u);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // With the broker away the oldest message stays where it is, so its age must have grown over
    // the pause.
    EXPECT_GT(bridge->figures().oldest_age, down.oldest_age);
    broker->start();
    ASSERT_TRUE(eventually([&] {
        const auto v = report_values(probe.messages(), "test/7/report");
        return !v.empty() && v.back() == 40;
    })) << log();
    // A message is done with only once its acknowledgement has come back, which can be after the
    // probe has it. That is why the empty outbox is waited for apart from the arrival.
    ASSERT_TRUE(eventually([&] {
        const devhost::MqttBridge::Figures up = bridge->figures();
        return up.connected && up.queued == 0 && up.oldest_age.count() == 0;
    })) << "connected again, nothing waits";

    // The broker itself may deliver a message twice when it stopped before the
    // probe's acknowledgement reached it; what counts is the first of each.
    std::vector<int> first_seen;
    // Keeps the first sighting of each number, in order of arrival: 4, 5, 5, 6 becomes 4, 5, 6. A
    // number that first comes too late still stands in the wrong place and fails the comparison.
    for (int v : report_values(probe.messages(), "test/7/report")) {
        if (std::find(first_seen.begin(), first_seen.end(), v) == first_seen.end())
            first_seen.push_back(v);
    }
    std::vector<int> all(40);
    std::iota(all.begin(), all.end(), 1);
    EXPECT_EQ(first_seen, all) << "in order, none lost\n" << log();
    EXPECT_NE(log().find("connected to 127.0.0.1:" + std::to_string(broker->port())),
              std::string::npos);

    // The bridge is stopped and destroyed before the test opens the same database file itself.
    bridge->stop();
    bridge.reset();
    devhost::Outbox box((work.path() / "outbox.sqlite").string(), 100);
    EXPECT_EQ(box.size(), 0u) << "every message was acknowledged and taken out";
}

// The broker is down before the bridge starts, so none of the 25 reports can leave early. With
// room for 10 messages, 1 to 15 are dropped and 16 to 25 are delivered.
TEST_F(MqttBridgeTest, AFullOutboxDropsTheOldestAndPublishesHowMany) {
    MqttProbe probe(broker->port(), "test/#", "probe-full");
    ASSERT_TRUE(probe.subscribed());
    broker->stop();
    start_bridge(R"(, "outbox_max_rows": 10)");
    for (int n = 1; n <= 25; ++n) report(7, n);
    broker->start();
    // The last report and the notice are separate messages, so both are waited for before either
    // is checked.
    ASSERT_TRUE(eventually([&] {
        const auto v = report_values(probe.messages(), "test/7/report");
        return !v.empty() && v.back() == 25 && !probe.on("test/outbox").empty();
    })) << log();
    EXPECT_EQ(report_values(probe.messages(), "test/7/report"),
              (std::vector<int>{16, 17, 18, 19, 20, 21, 22, 23, 24, 25}));
    const auto notice = probe.on("test/outbox").back().json();
    // 25 reports less the 10 that fit are 15 dropped ones.
    EXPECT_EQ(notice["dropped"].asUInt(), 15u);
    EXPECT_EQ(notice["max_rows"].asInt(), 10);
    EXPECT_NE(log().find("the outbox is full (10 messages): "), std::string::npos) << log();
}

// The outbox on a 1 MiB flash of its own, and a broker that keeps every
// message for the probe's lasting session while the probe reconnects.
class MqttFlashTest : public MqttFixture {
protected:
    // For mosquitto 0 means no limit on the messages it queues for a client. With its usual limit
    // some could be missing at the probe although the bridge had sent them.
    std::string broker_conf() const override { return "max_queued_messages 0\n"; }

    // A snapshot about as long as a YD2010's, numbered.
    static std::string snapshot_json(int n) {
        // The filler makes a snapshot somewhat over 1000 bytes long, so a file system of 1 MiB
        // holds well under the 3000 that the test writes.
        return R"({"A相电压": )" + std::to_string(n) + R"(, "filler": ")" + std::string(1000, 'x') +
               "\"}";
    }
    // The data ids, from first_id up, whose snapshots have arrived. As a set they are free of
    // repeats and in rising order, so the first element is the oldest device still delivered. A
    // message without a data_id reads as 0 and falls below the bound, as does device 12 of the
    // test's first part.
    std::set<int> snapshots_of(int first_id) {
        std::set<int> ids;
        for (const auto& m : probe->messages()) {
            const auto id = m.json()["data_id"].asInt();
            // "/snapshot" has 9 characters. The size is checked first, because size() - 9 would
            // wrap round for a shorter topic.
            if (m.topic.size() > 9 && m.topic.compare(m.topic.size() - 9, 9, "/snapshot") == 0 &&
                id >= first_id) {
                ids.insert(id);
            }
        }
        return ids;
    }

    SmallFileSystem flash{"1m"};
    // A pointer, because the probe needs the port of a running broker and the test may still be
    // skipped before it is made.
    std::unique_ptr<MqttProbe> probe;
};

TEST_F(MqttFlashTest, EverySnapshotGoesOutAndAfterAnOutageAndARestartTheNewestThatFit) {
    if (!flash.mounted()) GTEST_SKIP() << flash.why_not();
    // Has to be set before start_bridge(), which opens the outbox under this name.
    outbox_name = flash.path("outbox.sqlite");
    probe = std::make_unique<MqttProbe>(broker->port(), "test/#", "probe-flash");
    ASSERT_TRUE(probe->subscribed());
    start_bridge();

    // The broker up: each cycle's snapshot is out before the next comes.
    for (int n = 1; n <= 150; ++n) {
        events.write_snapshot(12, snapshot_json(n));
        // Each snapshot must be gone before the next is written. The device is the same
        // throughout, and a snapshot still waiting could be replaced by the next one, which would
        // leave fewer than 150 to count.
        ASSERT_TRUE(eventually([&] { return bridge->figures().queued == 0; }))
            << "snapshot " << n << "\n"
            << log();
    }
    ASSERT_TRUE(probe->wait_for([](const MqttProbe::Messages& ms) {
        return std::count_if(ms.begin(), ms.end(), [](const MqttProbe::Message& m) {
                   return m.topic == "test/12/snapshot";
               }) >= 150;
    }));

    // The broker away: 3000 devices' snapshots, far more than the flash holds.
    broker->stop();
    // Only once the bridge knows that the broker is gone do the snapshots begin, so none of them
    // slips out and upsets the sums below.
    ASSERT_TRUE(eventually([&] { return !bridge->figures().connected; }));
    constexpr int kFirst = 1000, kCount = 3000;
    // Each snapshot has a device id of its own, 1000 to 3999, so none replaces another and the
    // outbox has to drop some to make room.
    for (int id = kFirst; id < kFirst + kCount; ++id) events.write_snapshot(id, snapshot_json(id));
    const devhost::MqttBridge::Figures away = bridge->figures();
    EXPECT_TRUE(away.full);
    EXPECT_EQ(away.lost, 0u);
    // Each of the 3000 is accounted for as waiting or dropped. If 700 fit, for example, dropped
    // must be 2300.
    EXPECT_EQ(away.queued + away.dropped, static_cast<std::uint64_t>(kCount));
    EXPECT_GE(away.queued, 300u) << "most of the flash holds messages";
    ASSERT_TRUE(eventually([&] {
        return log().find("the file system of " + outbox_name + " is full") != std::string::npos;
    })) << log();

    // devhost restarted on the same files: what it says waits, waits.
    bridge->stop(std::chrono::milliseconds(0));
    // The old bridge is destroyed before a new one is started on the same outbox file. Its stop
    // was given no time to wait for deliveries.
    bridge.reset();
    start_bridge();
    // The new bridge must find as many messages as the old one counted, so the figure is about
    // what is really in the file.
    EXPECT_NE(log().find(std::to_string(away.queued) + " messages wait in " + outbox_name),
              std::string::npos)
        << log();
    broker->start();
    ASSERT_TRUE(eventually([&] {
        const devhost::MqttBridge::Figures f = bridge->figures();
        // Id 3999 is the last one written. Its arrival together with an empty outbox marks the end
        // of the delivery.
        return f.connected && f.queued == 0 && snapshots_of(kFirst).count(kFirst + kCount - 1);
    })) << log();
    const std::set<int> delivered = snapshots_of(kFirst);
    EXPECT_EQ(delivered.size(), away.queued);
    // With 700 waiting the smallest id must be 4000 - 700 = 3300. As no id is above 3999, 700
    // different ids from 3300 up leave no room for a gap.
    EXPECT_EQ(*delivered.begin(), kFirst + kCount - static_cast<int>(away.queued))
        << "the newest, none missing between";

    // The room is back, and the broker hears how many were dropped.
    events.write_snapshot(12, snapshot_json(151));
    ASSERT_TRUE(probe->wait_for([&](const MqttProbe::Messages& ms) {
        for (const auto& m : ms) {
            // The number dropped is still that of the outage before the restart, so the count has
            // to survive in what the bridge stores. "full" must be false by now, since the
            // delivery made room.
            if (m.topic == "test/outbox" && !m.json()["full"].asBool() &&
                m.json()["dropped"].asUInt64() == kCount - away.queued) {
                return true;
            }
        }
        return false;
    })) << log();
    EXPECT_FALSE(bridge->figures().full);
    EXPECT_NE(log().find("its file system is full: "), std::string::npos) << log();
}

class MqttControlTest : public MqttFixture {
protected:
    // `before`: what the probe does before devhost connects.
    void start_meter(const std::string& mqtt_extra, const std::function<void()>& before = {}) {
        // The probe subscribes before the controller starts and so misses nothing, and `before`
        // runs between the two. Returning only after the first snapshot means that device 3 is
        // being polled when a test sends its request. A failed ASSERT in here ends this helper,
        // not the test that called it.
        meter = std::make_unique<ModbusTestServer>(Transport::Tcp);
        meter->set_register(1, 0, 23000);
        probe = std::make_unique<MqttProbe>(broker->port(), "test/#");
        ASSERT_TRUE(probe->subscribed());
        if (before) before();
        start_controller("[" + tcp_device(3, meter->port()) + "]", mqtt_extra);
        ASSERT_TRUE(probe->wait_for([](const MqttProbe::Messages& ms) {
            for (const auto& m : ms) {
                if (m.topic == "test/3/snapshot") return true;
            }
            return false;
        })) << log();
    }

    // The reply with this correlation id, or null when none came in time.
    Json::Value ask(const std::string& request, const std::string& id, int data_id = 3,
                    std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        // The answer is looked for among all messages the probe has had so far, so an id must be
        // used just once in a test. A repeated one would find the earlier reply.
        probe->publish("test/" + std::to_string(data_id) + "/control", request);
        return reply_to(id, data_id, limit);
    }

    // The reply with this correlation id ("" for none), or null when none came in time.
    Json::Value reply_to(const std::string& id, int data_id = 3,
                         std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        const std::string reply_topic = "test/" + std::to_string(data_id) + "/control/reply";
        Json::Value found;
        // The result of the wait is not needed: when the time runs out, `found` is still null. A
        // reply without an id matches "", since jsoncpp gives a null as the empty string.
        probe->wait_for(
            [&](const MqttProbe::Messages& ms) {
                for (const auto& m : ms) {
                    if (m.topic == reply_topic && m.json()["id"].asString() == id) {
                        found = m.json();
                        return true;
                    }
                }
                return false;
            },
            limit);
        return found;
    }

    std::unique_ptr<ModbusTestServer> meter;
    std::unique_ptr<MqttProbe> probe;
};

TEST_F(MqttControlTest, AWriteFromTheBrokerReachesTheMeterAndItsOutcomeIsReadBack) {
    start_meter(R"(, "control": true)");
    // The payload is the register followed by its value. The register is then read in the meter
    // itself, so the write is not taken on the reply's word alone.
    Json::Value r = ask(R"({"id": "w1", "code": 206, "payload": [10, 500]})", "w1");
    ASSERT_FALSE(r.isNull()) << log();
    EXPECT_EQ(r["code"].asInt(), 206);
    EXPECT_EQ(r["result"].asInt(), 0);
    EXPECT_EQ(meter->get_register(1, 10), 500);

    // Code 0 with out_len 4 asks for the outcome of the write before it, which is why it has to
    // come second. All four bytes are used and read as the number 1.
    r = ask(R"({"id": "r1", "code": 0, "out_len": 4})", "r1");
    EXPECT_EQ(r["result"].asInt(), 0);
    EXPECT_EQ(r["out_used"].asInt(), 4);
    EXPECT_EQ(r["reply"].asInt(), 1) << "the meter confirmed the write";

    r = ask(R"({"id": "s1", "code": 801})", "s1");
    EXPECT_EQ(r["result"].asInt(), 0);
    // The reply to code 801 is a string that itself holds JSON, so it is parsed a second time to
    // get at the snapshot.
    std::istringstream text(r["reply"].asString());
    Json::Value snapshot;
    std::string errors;
    ASSERT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), text, &snapshot, &errors)) << r;
    EXPECT_EQ(snapshot["A相电压"].asDouble(), 230.0) << r;

    // The code is given as a string. The request is refused for that, but its id can be read and
    // comes back with the refusal.
    r = ask(R"({"id": "bad", "code": "206"})", "bad");
    EXPECT_EQ(r["result"].asInt(), -1);
    EXPECT_NE(r["error"].asString().find("\"code\" must be an integer"), std::string::npos) << r;

    // No device has the id 99, yet the request is answered, on that id's own reply topic. The
    // wildcard in the subscription brings the request in.
    r = ask(R"({"id": "nobody", "code": 0})", "nobody", 99);
    EXPECT_EQ(r["result"].asInt(), -1);
    EXPECT_NE(r["error"].asString().find("no polled device has data id 99"), std::string::npos)
        << r;

    // Looked up in the broker's log, as the counterpart to the last test here, which expects this
    // subscription to be absent.
    EXPECT_NE(broker->log().find("test/+/control"), std::string::npos) << "it subscribed";
}

TEST_F(MqttControlTest, RequestsDevhostDoesNotPassOnAreRefusedWithTheReason) {
    start_meter(R"(, "control": true)");
    std::string values;
    // The payload becomes register 100 and 124 values, one more than the 123 registers allowed in
    // a write.
    for (int i = 0; i < 124; ++i) values += ", 9";
    const struct {
        std::string request;
        const char* id;
        const char* error;
    } cases[] = {
        {R"({"id": "address", "code": 803})", "address",
         "answers with an address in devhost's memory"},
        {R"({"id": "long", "code": 210, "payload": [100)" + values + "]}", "long",
         "writes at most 123 registers in one request"},
    };
    for (const auto& c : cases) {
        const Json::Value r = ask(c.request, c.id);
        ASSERT_FALSE(r.isNull()) << c.id << "\n" << log();
        EXPECT_EQ(r["result"].asInt(), -1) << r;
        EXPECT_NE(r["error"].asString().find(c.error), std::string::npos) << r;
        // A refused request brings no data back: the reply reads as the empty string whether it is
        // empty, null or left out.
        EXPECT_EQ(r["reply"].asString(), "") << r;
    }
    // The write that was too long must not have been carried out in part either, so its first
    // register still has its initial 0.
    EXPECT_EQ(meter->get_register(1, 100), 0) << "nothing was written";
}

TEST_F(MqttControlTest, ADeeplyNestedRequestIsRefusedAndDeliveryGoesOn) {
    start_meter(R"(, "control": true)");
    // The refusal waits in the outbox behind these, and their
    // acknowledgements come in the rounds that read the request.
    for (int n = 1; n <= 40; ++n) report(3, n);
    // 1100 open brackets go deeper than the 1000 levels jsoncpp's reader allows by default. There
    // it throws an exception where other bad input just makes the parse return false.
    probe->publish("test/3/control", std::string(1100, '['));
    for (int n = 41; n <= 80; ++n) report(3, n);

    // No id can be read from such a request, so its refusal is the reply with an empty id.
    const Json::Value refused = reply_to("", 3, std::chrono::seconds(5));
    EXPECT_EQ(refused["result"].asInt(), -1) << log();
    EXPECT_NE(refused["error"].asString().find("not valid JSON"), std::string::npos) << refused;
    // All 80 reports, those before the request and those after it, must come through.
    EXPECT_TRUE(
        eventually([&] { return report_values(probe->messages(), "test/3/report").size() >= 80; },
                   std::chrono::seconds(5)))
        << "publishing goes on\n"
        << log();
    // A sound request afterwards shows that control still works too, not just the publishing.
    const Json::Value next =
        ask(R"({"id": "next", "code": 0, "out_len": 4})", "next", 3, std::chrono::seconds(5));
    EXPECT_EQ(next["result"].asInt(), 0) << next;
}

// 100 requests are sent without waiting for replies, more than need be served. Each must still be
// answered, with a result or with a refusal that says to try again.
TEST_F(MqttControlTest, EveryRequestOfAFloodGetsItsReplyARefusalWhenNotServed) {
    start_meter(R"(, "control": true)");
    constexpr int kSent = 100;
    for (int i = 0; i < kSent; ++i) {
        probe->publish("test/3/control",
                       R"({"id": "q)" + std::to_string(i) + R"(", "code": 0, "out_len": 4})");
    }
    std::map<std::string, Json::Value> replies;
    const bool all = probe->wait_for([&](const MqttProbe::Messages& ms) {
        // The predicate is run again as messages come in and gets the whole list each time, so the
        // map is built afresh. Being keyed by id, it counts a reply that comes twice once.
        replies.clear();
        for (const auto& m : ms) {
            if (m.topic == "test/3/control/reply") replies[m.json()["id"].asString()] = m.json();
        }
        return replies.size() >= kSent;
    });
    EXPECT_TRUE(all) << replies.size() << " of " << kSent << " replies\n" << log();
    int served = 0;
    for (int i = 0; i < kSent; ++i) {
        const auto it = replies.find(std::string("q").append(std::to_string(i)));
        // Missing replies have already failed the check above, so here they are passed over.
        if (it == replies.end()) continue;
        const Json::Value& r = it->second;
        if (r["result"].asInt() == 0) {
            ++served;
        } else {
            EXPECT_NE(r["error"].asString().find("try again"), std::string::npos) << r;
        }
    }
    // Refusing everything would satisfy the loop, so at least one request must really have been
    // served.
    EXPECT_GE(served, 1);
}

TEST_F(MqttControlTest, ARetainedRequestIsNotCarriedOutAtSubscription) {
    start_meter(R"(, "control": true)", [&] {
        // Published before devhost connects, so the broker hands it over as a retained message
        // when devhost subscribes.
        probe->publish("test/3/control", R"({"id": "old", "code": 206, "payload": [11, 7]})", true);
        // The probe subscribes to the control topic as well. Once the message has come back to it,
        // the broker is known to have it.
        ASSERT_TRUE(probe->wait_for([](const MqttProbe::Messages& ms) { return !ms.empty(); }));
    });
    // Served in turn: had the retained one been taken, it came first.
    const Json::Value r = ask(R"({"id": "now", "code": 0, "out_len": 4})", "now");
    ASSERT_FALSE(r.isNull()) << log();
    // Register 11 is written by the retained request alone, so a 0 there means it was not carried
    // out.
    EXPECT_EQ(meter->get_register(1, 11), 0);
    EXPECT_TRUE(probe->on("test/3/control/reply").size() == 1) << "only the live request's reply";
    // In MQTT an empty retained message deletes the one kept for its topic.
    probe->publish("test/3/control", "", true);  // the broker forgets it
}

TEST_F(MqttControlTest, ARetainedRequestIsNotCarriedOutWhileSubscribedEither) {
    start_meter(R"(, "control": true)");
    // Here devhost is subscribed already. To such a client a broker passes a message on with the
    // retain flag cleared, unless an MQTT 5 subscription asks for it as published. Recognising it
    // is thus a different matter from the test above.
    probe->publish("test/3/control", R"({"id": "kept", "code": 206, "payload": [11, 7]})", true);
    // Served in turn: had the retained one been taken, it came first.
    const Json::Value r = ask(R"({"id": "now", "code": 0, "out_len": 4})", "now");
    ASSERT_FALSE(r.isNull()) << log();
    EXPECT_EQ(meter->get_register(1, 11), 0);
    EXPECT_EQ(probe->on("test/3/control/reply").size(), 1u) << "only the live request's reply";
    probe->publish("test/3/control", "", true);  // the broker forgets it
}

TEST_F(MqttControlTest, ControlIsOffUnlessTheConfigurationTurnsItOn) {
    start_meter("");
    // This wait is expected to run to its end, so it is kept to 2 s in place of the usual 20.
    const Json::Value r =
        ask(R"({"id": "w1", "code": 206, "payload": [10, 500]})", "w1", 3, std::chrono::seconds(2));
    EXPECT_TRUE(r.isNull()) << r;
    EXPECT_EQ(meter->get_register(1, 10), 0);
    // A request that is merely ignored would also give no reply. The broker's log shows that
    // devhost did not even ask for the topic.
    EXPECT_EQ(broker->log().find("test/+/control"), std::string::npos)
        << "no subscription at all:\n"
        << broker->log();
}

}  // namespace

namespace {

// A broker with two TLS listeners beside its plain one, whose certificates
// come from a CA of the test's own: one made out to 127.0.0.1, one to
// another name.
class MqttTlsTest : public MqttFixture {
protected:
    void SetUp() override {
        if (::access("/usr/bin/openssl", X_OK) != 0) GTEST_SKIP() << "no /usr/bin/openssl";
        tls_port = MosquittoBroker::free_port();
        other_name_port = MosquittoBroker::free_port();
        const auto dir = work.path() / "pki";
        std::filesystem::create_directories(dir);
        auto pem = [&](const std::string& name) { return (dir / name).string(); };
        // Makes a key and a certificate in one call: self-signed as it stands, or signed by the CA
        // when `more` names one with -CA. -nodes leaves the key unencrypted, so the broker can
        // load it without a passphrase. The ASSERT returns from the lambda only, not from SetUp.
        auto make = [&](const std::string& name, const std::string& subject,
                        const std::vector<std::string>& more) {
            std::vector<std::string> argv = {"/usr/bin/openssl",
                                             "req",
                                             "-x509",
                                             "-newkey",
                                             "ec",
                                             "-pkeyopt",
                                             "ec_paramgen_curve:prime256v1",
                                             "-nodes",
                                             "-days",
                                             "2",
                                             "-subj",
                                             subject,
                                             "-keyout",
                                             pem(name + ".key"),
                                             "-out",
                                             pem(name + ".pem")};
            argv.insert(argv.end(), more.begin(), more.end());
            ChildProcess p(argv, pem(name + ".out"), pem(name + ".err"));
            ASSERT_EQ(p.wait(), 0) << p.err();
        };
        // The CA comes first, because the two server certificates below are signed with its files.
        make("ca", "/CN=devhost test CA", {});
        // Signs nothing. It is the CA a client trusts in the case where verification has to fail.
        make("other-ca", "/CN=another CA", {});
        make("server", "/CN=127.0.0.1",
             {"-CA", pem("ca.pem"), "-CAkey", pem("ca.key"), "-addext",
              "subjectAltName=IP:127.0.0.1"});
        make("misnamed", "/CN=broker.example",
             {"-CA", pem("ca.pem"), "-CAkey", pem("ca.key"), "-addext",
              "subjectAltName=DNS:broker.example"});
        // Both listeners use the same CA and differ only in their certificates, so a failure on
        // the second one comes down to the name.
        conf = "listener " + std::to_string(tls_port) + " 127.0.0.1\ncafile " + pem("ca.pem") +
               "\ncertfile " + pem("server.pem") + "\nkeyfile " + pem("server.key") + "\n" +
               "listener " + std::to_string(other_name_port) + " 127.0.0.1\ncafile " +
               pem("ca.pem") + "\ncertfile " + pem("misnamed.pem") + "\nkeyfile " +
               pem("misnamed.key") + "\n";
        // Comes last: the broker is set up there with what broker_conf() returns, and `conf` has
        // to be complete by then.
        MqttFixture::SetUp();
    }
    std::string broker_conf() const override { return conf; }

    int tls_port = 0;
    int other_name_port = 0;
    std::string conf;
};

// The probe listens on the broker's plain port while the bridge uses one of the TLS ports, so a
// report that arrives has passed the TLS connection. Each case starts a bridge of its own and
// sends the case's number as the report.
TEST_F(MqttTlsTest, TheBrokersCertificateIsVerifiedUnlessInsecureIsSaidAloud) {
    MqttProbe probe(broker->port(), "test/#");
    ASSERT_TRUE(probe.subscribed());
    const struct {
        const char* name;
        bool misnamed;  // the listener whose certificate is made out to another name
        const char* tls;
        bool delivered;
        const char* logged;
    } cases[] = {
        {"its CA", false, R"({"ca_file": "pki/ca.pem"})", true, "over TLS"},
        {"another CA", false, R"({"ca_file": "pki/other-ca.pem"})", false,
         "certificate verify failed"},
        {"another name", true, R"({"ca_file": "pki/ca.pem"})", false,
         "host name verification failed"},
        {"another name, insecure", true, R"({"ca_file": "pki/ca.pem", "insecure": true})", true,
         "WARNING: mqtt.tls.insecure is true: the broker's certificate is NOT checked"},
    };
    int n = 0;
    for (const auto& c : cases) {
        ++n;
        {
            // The lock guards the lines against a logging bridge. Clearing them means that a
            // message found below belongs to this case and not to an earlier one.
            std::lock_guard<std::mutex> lock(log_mutex);
            log_lines.clear();
        }
        bridge_port = c.misnamed ? other_name_port : tls_port;
        // With a shared outbox, a report that an earlier case could not deliver would go out in a
        // later one.
        outbox_name = "outbox-" + std::to_string(n) + ".sqlite";
        start_bridge(std::string(R"(, "tls": )") + c.tls);
        report(7, n);
        const auto arrived = [&] {
            for (int v : report_values(probe.messages(), "test/7/report")) {
                // The probe keeps the messages of all cases, so the number of this one is looked
                // for and not just any report.
                if (v == n) return true;
            }
            return false;
        };
        if (c.delivered) {
            EXPECT_TRUE(eventually(arrived)) << c.name << "\n" << log();
        } else {
            EXPECT_TRUE(eventually([&] { return log().find(c.logged) != std::string::npos; }))
                << c.name << "\n"
                << log();
            // That something does not arrive can only be shown by waiting. The time runs from the
            // logged refusal, so the bridge has had its try at connecting.
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            EXPECT_FALSE(arrived()) << c.name;
        }
        EXPECT_NE(log().find(c.logged), std::string::npos) << c.name << "\n" << log();
        // In the refused cases the report can't be delivered, so the stop gets a short limit. The
        // bridge is then destroyed before the next case starts another.
        bridge->stop(std::chrono::milliseconds(200));
        bridge.reset();
    }
}

}  // namespace
