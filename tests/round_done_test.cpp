// The end of a poll cycle as the host sees it.
#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <vector>

#include "tests/support/capture_stdout.h"
#include "tests/support/device_fixture.h"

namespace {

using CycleEnd = DeviceFixture;

// Runs RoundDone against a recording host and checks the host calls that it makes, their order and
// arguments, and the state left on the device. The record is stamped first, then sent, checked and
// stored. Between the sending and the storing, Reset comes before the batch check, whose result
// joins the alarm flag. Host callbacks let the tests look at or change the device in the middle of
// a cycle.
TEST_F(CycleEnd, HandsOutStampsChecksAndStoresInThisOrder) {
    for (int mode : {0, 1, 2, 3, 4, 5}) {
        host.clear();
        dev.b_mode_ = mode;
        // Three results from the host: their number must appear in the printed line and in the
        // batch check, and the list must be empty afterwards.
        dev.rule_values_.assign(3, rule_value{});
        CaptureStdout out;
        dev.RoundDone();
        EXPECT_EQ(host.ops(), (std::vector<std::string>{"SendSP", "Reset", "DoBatchCheckThreshold",
                                                        "SaveDeviceHistory"}))
            << "mode " << mode;
        EXPECT_EQ(host.calls[0].args, "5156,105,false");
        EXPECT_EQ(host.calls[2].args, "3") << "the host's results are handed to the batch check";
        EXPECT_EQ(host.calls[3].args, "105");
        // The record stored is the one sent, so it must not change between the two calls.
        EXPECT_EQ(host.calls[0].bytes, host.calls[3].bytes);
        const ttime stamp = get_ttime(dev.last_update_);
        // The time stamp fills the last seven of the 105 bytes, from offset 98.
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
        // The hook plays the host's part: it clears the flag at Reset and raises 2 during the
        // check. A false batch result leaves 2 | 0 = 2, a true one gives 2 | 1 = 3.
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
        // On failure ASSERT_TRUE leaves only this lambda, so a lock that was not taken is not
        // released, and the call is not counted.
        ASSERT_TRUE(dev.json_mutex_.try_lock()) << "json_mutex_ held during a host call";
        dev.json_mutex_.unlock();
        ++checked;
    };
    for (int mode : {1, 2, 3, 5}) {
        dev.b_mode_ = mode;
        dev.RoundDone();
    }
    // Four modes with four host calls each; the count proves that the hook really ran.
    EXPECT_EQ(checked, 16);
}

}  // namespace
