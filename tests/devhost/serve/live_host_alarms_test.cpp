// What the live view and status show of a device's alarms: raised and
// cleared at once, a standing alarm's new text from the end of its cycle.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "devhost/view/event_log.h"
#include "devhost/serve/live_host.h"
#include "host/sp_modbus.h"

namespace {

class IdleDevice : public SPModbus {
public:
    int process_payload(tab_type, unsigned) override { return 0; }
    using SPModbus::LoadFromCache;
    int LoadFromCache(const unsigned char*, int) override { return 0; }
    void RoundDone() override {}
};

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
    EXPECT_EQ(standing(), (std::map<std::string, std::string>{{"1001 A相电压", "当前值231高于阈值:230"}}));
    end_cycle();

    report("1001", true, "当前值232高于阈值:230");
    report("1002", true, "");
    EXPECT_EQ(standing(), (std::map<std::string, std::string>{{"1001 A相电压", "当前值231高于阈值:230"},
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
    EXPECT_NE(changes[0].find("RAISED  1001 A相电压: 当前值231高于阈值:230"), std::string::npos);
    EXPECT_NE(changes[1].find("RAISED  1002 A相电压"), std::string::npos);
    EXPECT_NE(changes[2].find("CLEARED 1001 A相电压"), std::string::npos);
}

}  // namespace
