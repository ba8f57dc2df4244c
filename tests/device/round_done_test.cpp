// The end of a poll cycle as the host sees it.
#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <vector>

#include "tests/support/capture_stdout.h"
#include "tests/support/device_fixture.h"

namespace {

using CycleEnd = DeviceFixture;

TEST_F(CycleEnd, HandsOutStampsChecksAndStoresInThisOrder) {
    for (int mode : {0, 1, 2, 3, 4, 5}) {
        // Clearing the recorded calls for each mode keeps indexes 0 to 3 below pointing at the
        // current cycle.
        host.clear();
        dev.b_mode_ = mode;
        // Three results are queued so that their count can be followed: it appears in the printed
        // line and in the batch check's argument, and the queue must be empty afterwards.
        dev.rule_values_.assign(3, rule_value{});
        CaptureStdout out;
        dev.RoundDone();
        EXPECT_EQ(host.ops(), (std::vector<std::string>{"SendSP", "Reset", "DoBatchCheckThreshold",
                                                        "SaveDeviceHistory"}))
            << "mode " << mode;
        EXPECT_EQ(host.calls[0].args, "5156,105,false");
        EXPECT_EQ(host.calls[2].args, "3") << "the host's results are handed to the batch check";
        EXPECT_EQ(host.calls[3].args, "105");
        // Equal bytes in the first and last call mean that the record is stamped before SendSP and
        // is not altered between sending and storing.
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
        // The hook stands in for a host that clears the flag on Reset and raises it to 2 during
        // the batch check. A false result then gives 2 | 0 = 2, and a true one gives 2 | 1 = 3.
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
        // A failed ASSERT leaves just this lambda, so the count is not raised for that call and
        // the total at the end is wrong too.
        ASSERT_TRUE(dev.json_mutex_.try_lock()) << "json_mutex_ held during a host call";
        dev.json_mutex_.unlock();
        ++checked;
    };
    for (int mode : {1, 2, 3, 5}) {
        dev.b_mode_ = mode;
        dev.RoundDone();
    }
    // Four modes with four host calls per cycle make 16, which also proves that the hook really
    // ran.
    EXPECT_EQ(checked, 16);
}

TEST_F(CycleEnd, OnlyModesWithChecksConvertEachCycle) {
    CaptureStdout out;
    for (int mode : {0, 1, 2, 3, 4, 5, -1}) {
        // A new device per mode is needed because a snapshot made in a converting mode would still
        // be there when the next mode is checked.
        YD2010 d;
        d.b_mode_ = mode;
        d.RoundDone();
        const bool converts = mode == 1 || mode == 3 || mode == 5;
        EXPECT_EQ(d.json_data_.isObject(), converts) << "mode " << mode;
        EXPECT_EQ(d.json_time_ == d.last_update_, converts) << "mode " << mode;
    }
}

TEST_F(CycleEnd, EveryCompletedCycleIsConvertedEvenWithinOneSecond) {
    CaptureStdout out;
    std::vector<std::uint16_t> cached(41, 0), live(41, 0);
    live[0] = 23000;
    std::vector<unsigned char> stored(105, 0);
    // The load ends a cycle of its own and converts the zero registers. The poll that follows
    // usually falls within the same second, so a conversion skipped on equal whole seconds would
    // leave the voltage at 0 instead of 230.0.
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
    // The register is changed without ending a cycle, so last_update_ still equals json_time_ and
    // GenJsonData must keep the snapshot it has.
    dev.data_.measure_regs[0] = 1;
    dev.GenJsonData();
    EXPECT_EQ(dev.json_data_, before);
}

}  // namespace
