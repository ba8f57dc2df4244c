// The end of a poll cycle as the host sees it.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "tests/support/capture_stdout.h"
#include "tests/support/device_fixture.h"

namespace {

using CycleEnd = DeviceFixture;

TEST_F(CycleEnd, HandsOutStampsChecksAndStoresInThisOrder) {
    for (int mode : {0, 1, 2, 3, 4, 5}) {
        host.clear();
        dev.b_mode_ = mode;
        dev.rule_values_.assign(3, rule_value{});
        CaptureStdout out;
        dev.RoundDone();
        EXPECT_EQ(host.ops(), (std::vector<std::string>{"SendSP", "Reset", "DoBatchCheckThreshold",
                                                        "SaveDeviceHistory"}))
            << "mode " << mode;
        EXPECT_EQ(host.calls[0].args, "5156,105,false");
        EXPECT_EQ(host.calls[2].args, "3") << "the host's results are handed to the batch check";
        EXPECT_EQ(host.calls[3].args, "105");
        EXPECT_EQ(host.calls[0].bytes, host.calls[3].bytes);
        const ttime stamp = get_ttime(dev.last_update_);
        EXPECT_EQ(0, std::memcmp(host.calls[0].bytes.data() + 98, &stamp, 7));
        EXPECT_EQ(out.lines(), (std::vector<std::string>{"rvSize is 3"}));
        EXPECT_TRUE(dev.rule_values_.empty());
        EXPECT_TRUE(dev.data_ready_);
        EXPECT_EQ(dev.cycle_state_, 1);
    }
}

TEST_F(CycleEnd, BatchResultIsOredIntoTheAlarmFlag) {
    CaptureStdout out;
    dev.alarm_flag_ = 1;
    host.batch_result = false;
    dev.RoundDone();
    EXPECT_EQ(dev.alarm_flag_, 0) << "each cycle starts with the flag cleared";

    // A flag that the host raises while the cycle runs survives a false batch result.
    host.on_call = [&](const HostCall& c) {
        if (c.op == "Reset") dev.alarm_flag_ = 0;
        if (c.op == "DoBatchCheckThreshold") dev.alarm_flag_ = 2;
    };
    dev.RoundDone();
    EXPECT_EQ(dev.alarm_flag_, 2);
    host.batch_result = true;
    dev.RoundDone();
    EXPECT_EQ(dev.alarm_flag_, 3);
}

TEST_F(CycleEnd, TheSnapshotLockIsFreeWhileTheHostHandlesTheRecord) {
    CaptureStdout out;
    int checked = 0;
    host.on_call = [&](const HostCall&) {
        ASSERT_TRUE(dev.json_mutex_.try_lock()) << "json_mutex_ held during a host call";
        dev.json_mutex_.unlock();
        ++checked;
    };
    for (int mode : {1, 2, 3, 5}) {
        dev.b_mode_ = mode;
        dev.RoundDone();
    }
    EXPECT_EQ(checked, 16);
}

// Modes 3 and 5 read the meter's own numbers from the cycle's record: only
// a mode-3 rule on another member needs the snapshot.
TEST_F(CycleEnd, OnlyChecksThatReadTheSnapshotConvertEachCycle) {
    CaptureStdout out;
    const struct {
        int mode;
        std::map<std::string, std::string> rules;
        bool converts;
    } cases[] = {
        {0, {}, false},
        {1, {}, true},
        {2, {}, false},
        {3, {}, false},
        {3, {{"A相电压_1", "1,upper"}, {"PT_1", "2,lower"}}, false},
        {3, {{"A相电压_1", "1,upper"}, {"更新时间_1", "2,equal"}}, true},
        {3, {{"无此量_1", "1,upper"}}, true},
        {4, {}, false},
        {5, {}, false},
        {-1, {}, false},
    };
    for (const auto& c : cases) {
        YD2010 d;
        d.b_mode_ = c.mode;
        d.alarm_rule_map_ = c.rules;
        d.RoundDone();
        const std::string what =
            "mode " + std::to_string(c.mode) + ", " + std::to_string(c.rules.size()) + " rules";
        EXPECT_EQ(d.json_data_.isObject(), c.converts) << what;
        EXPECT_EQ(d.json_time_ == d.last_update_, c.converts) << what;
    }
}

TEST_F(CycleEnd, EveryCompletedCycleIsConvertedEvenWithinOneSecond) {
    CaptureStdout out;
    std::vector<std::uint16_t> cached(41, 0), live(41, 0);
    live[0] = 23000;
    std::vector<unsigned char> stored(105, 0);
    dev.LoadFromCache(stored.data(), 105);
    poll(live, std::vector<std::uint16_t>(6, 0));
    ASSERT_EQ(dev.json_time_, dev.last_update_);
    EXPECT_EQ(dev.json_data_["A相电压"].asDouble(), 230.0)
        << "a live cycle right after a cache load must not keep the cached values";
}

TEST_F(CycleEnd, ARepeatedConversionWithoutANewCycleChangesNothing) {
    CaptureStdout out;
    poll(std::vector<std::uint16_t>(41, 22000), std::vector<std::uint16_t>(6, 0));
    const Json::Value before = dev.json_data_;
    dev.data_.measure_regs[0] = 1;
    dev.GenJsonData();
    EXPECT_EQ(dev.json_data_, before);
}

}  // namespace
