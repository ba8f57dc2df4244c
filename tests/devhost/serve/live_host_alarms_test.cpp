// What the live view and status show of a device's alarms: raised and
// cleared at once, a standing alarm's new text from the end of its cycle,
// and beside each snapshot the alarms of the snapshot's own cycle.
#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <string>

#include <json/value.h>

#include "devhost/events/event_log.h"
#include "devhost/serve/live_host.h"
#include "tests/support/idle_device.h"

namespace {

class LiveHostAlarms : public ::testing::Test {
protected:
    void report(const char* id, bool active, const char* text) {
        host.CheckThresholdBool(2, "A相电压", id, "231", text, active, 1);
    }
    void end_cycle() {
        const unsigned char record[105] = {};
        host.SaveDeviceHistory(record, sizeof record);
    }
    std::map<std::string, std::string> standing() const { return host.status().alarms; }

    IdleDevice device;
    devhost::EventLog events;
    devhost::LiveHost host{12, device, events};
};

TEST_F(LiveHostAlarms, RaisedAndClearedAtOnceNewTextsAtTheEndOfTheCycle) {
    report("1001", true, "当前值231高于阈值:230");
    report("1002", false, "");
    EXPECT_EQ(standing(),
              (std::map<std::string, std::string>{{"1001 A相电压", "当前值231高于阈值:230"}}));
    end_cycle();

    report("1001", true, "当前值232高于阈值:230");
    report("1002", true, "");
    EXPECT_EQ(standing(),
              (std::map<std::string, std::string>{{"1001 A相电压", "当前值231高于阈值:230"},
                                                  {"1002 A相电压", "A相电压 231"}}))
        << "a raise shows at once, with the value when the device gave no text";
    end_cycle();
    EXPECT_EQ(standing().at("1001 A相电压"), "当前值232高于阈值:230");

    report("1001", true, "当前值233高于阈值:230");
    report("1001", false, "");  // reported again before the cycle ended
    end_cycle();
    EXPECT_EQ(standing(), (std::map<std::string, std::string>{{"1002 A相电压", "A相电压 231"}}))
        << "a cleared alarm's pending text does not bring it back";

    const auto changes = host.status().alarm_changes;
    ASSERT_EQ(changes.size(), 3u);
    // When, with the offset from UTC: a reader elsewhere, or after a change
    // of daylight saving time, places it.
    EXPECT_TRUE(std::regex_search(
        changes[0], std::regex(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d\d:\d\d RAISED  )")))
        << changes[0];
    EXPECT_NE(changes[0].find("RAISED  1001 A相电压: 当前值231高于阈值:230"), std::string::npos);
    EXPECT_NE(changes[1].find("RAISED  1002 A相电压"), std::string::npos);
    EXPECT_NE(changes[2].find("CLEARED 1001 A相电压"), std::string::npos);
}

// The host's own limits: the value as devhost writes every number, the
// float the device handed over.
TEST_F(LiveHostAlarms, AHostLimitsTextShowsTheValueAsItsFloat) {
    devhost::ThresholdLimits limits;
    limits.above = 240;
    host.set_thresholds({{"0418", limits}});
    host.CheckThreshold("0418", "A相电压", 397.16f, 0);
    EXPECT_EQ(standing(),
              (std::map<std::string, std::string>{{"0418", "A相电压 397.16 above 240"}}));
    host.CheckThreshold("0418", "A相电压", 1234.567f, 0);
    end_cycle();
    EXPECT_EQ(standing().at("0418"), "A相电压 1234.567 above 240");
}

// A mobile rule's alarm names its signal by the threshold settings, not by
// its id; the value moves with the cycles, and the log keeps its raise and
// its clear with both times.
TEST_F(LiveHostAlarms, AnAlarmsFactsStandAndGoToTheLog) {
    devhost::AlarmLog log;
    host.log_alarms_to(&log);
    host.set_signal_names({{"2001", "A相过压"}});
    const auto mobile = [&](bool active, const char* value) {
        host.CheckThresholdBool(2, "2001", "2001", "A相过压", std::string("N1;0418;1;") + value,
                                active, 1);
    };
    mobile(true, "244.21000671386719");
    const auto raised = host.status().alarm_facts.at("2001 2001");
    EXPECT_EQ(raised.signal, "A相过压");
    EXPECT_EQ(raised.level, 2);
    EXPECT_EQ(raised.value, 244.21000671386719);
    end_cycle();
    mobile(true, "246");
    end_cycle();
    EXPECT_EQ(host.status().alarm_facts.at("2001 2001").value, 246) << "the cycle's value";
    EXPECT_EQ(host.status().alarm_facts.at("2001 2001").raised, raised.raised) << "as raised";
    mobile(false, "235");
    EXPECT_TRUE(host.status().alarm_facts.empty());

    const auto changes = log.latest(10).changes;
    ASSERT_EQ(changes.size(), 2u);
    EXPECT_TRUE(changes[0].raised);
    EXPECT_FALSE(changes[0].cleared);
    EXPECT_EQ(changes[1].data_id, 12u);
    EXPECT_FALSE(changes[1].raised);
    EXPECT_EQ(changes[1].facts.signal, "A相过压");
    EXPECT_EQ(changes[1].facts.value, 235) << "the value that cleared it";
    EXPECT_EQ(changes[1].facts.raised, raised.raised);
    ASSERT_TRUE(changes[1].cleared);
    EXPECT_GE(*changes[1].cleared, raised.raised);
}

// The view draws a snapshot beside the alarms that stood with it, while the
// snapshots come less often than the cycles.
TEST_F(LiveHostAlarms, ASnapshotKeepsTheAlarmsOfItsOwnCycle) {
    const auto snapshot_of = [&](double volts) {
        Json::Value v;
        v["A相电压"] = volts;
        host.snapshot_shown(v);
    };
    report("1001", true, "当前值231高于阈值:230");
    end_cycle();
    snapshot_of(231);

    report("1001", true, "当前值232高于阈值:230");
    report("1002", true, "当前值232高于阈值:225");
    end_cycle();                // no snapshot of this one
    report("1001", false, "");  // the next cycle, under way
    auto s = host.shown();
    EXPECT_EQ(s.values["A相电压"].asDouble(), 231);
    EXPECT_EQ(s.cycles, 1u);
    EXPECT_EQ(s.alarms,
              (std::map<std::string, std::string>{{"1001 A相电压", "当前值231高于阈值:230"}}));
    EXPECT_EQ(s.alarm_changes.size(), 1u);

    end_cycle();
    snapshot_of(233);
    s = host.shown();
    EXPECT_EQ(s.cycles, 3u);
    EXPECT_EQ(s.alarms,
              (std::map<std::string, std::string>{{"1002 A相电压", "当前值232高于阈值:225"}}));
    EXPECT_EQ(s.alarm_changes.size(), 3u);
}

}  // namespace
