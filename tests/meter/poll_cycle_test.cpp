// The two reads of a poll cycle and the confirmation of register writes.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "tests/support/capture_stdout.h"
#include "tests/support/device_fixture.h"

namespace {

using Poll = DeviceFixture;

// Builds n consecutive values, so that a word found in the record tells which register it came
// from: words(6, 500) gives 500 to 505. The cast wraps past 65535.
std::vector<std::uint16_t> words(std::size_t n, std::uint16_t first) {
    std::vector<std::uint16_t> w(n);
    for (std::size_t i = 0; i < n; ++i) w[i] = static_cast<std::uint16_t>(first + i);
    return w;
}

TEST_F(Poll, RefreshStatusAsksForTheFirstBlock) {
    // The tag starts as that of a write, to show that a new cycle sets it to 11 whatever was there
    // before.
    dev.current_tab_ = 206;
    EXPECT_EQ(dev.RefreshStatus(), 1);
    EXPECT_EQ(dev.current_tab_, 11);
    ASSERT_EQ(host.ops(), (std::vector<std::string>{"RefreshStatus", "modbus_read_registers"}));
    EXPECT_EQ(host.calls[1].args, "0,41");
}

TEST_F(Poll, FirstReplyFillsTheMeasureBlockAndAsksForTheRatios) {
    dev.RefreshStatus();
    host.clear();
    // A longer reply than asked for: only 41 words are taken.
    EXPECT_EQ(reply(words(60, 1000)), 1);
    EXPECT_EQ(dev.current_tab_, 12);
    ASSERT_EQ(host.ops(), (std::vector<std::string>{"modbus_read_registers"}));
    EXPECT_EQ(host.calls[0].args, "782,6");
    const auto r = record();
    std::uint16_t w0, w40, after;
    std::memcpy(&w0, &r[4], 2);
    // Register k sits at byte 4 + 2k, so register 40 is at 84 and holds 1000 + 40. Byte 86 belongs
    // to the ratio block, and a copy of all 60 words would have run into it.
    std::memcpy(&w40, &r[84], 2);
    std::memcpy(&after, &r[86], 2);
    EXPECT_EQ(w0, 1000);
    EXPECT_EQ(w40, 1040);
    EXPECT_EQ(after, 0) << "register 41 onwards is not copied";
    EXPECT_FALSE(dev.data_ready_) << "the cycle is not over";
}

TEST_F(Poll, SecondReplyFillsTheRatiosAndEndsTheCycleEachTime) {
    dev.RefreshStatus();
    reply(words(41, 1));
    host.clear();
    CaptureStdout out;
    EXPECT_EQ(reply(words(6, 500)), 0);
    const auto r = record();
    std::uint16_t pt, last;
    std::memcpy(&pt, &r[86], 2);
    // The six ratio words fill bytes 86 to 97, so the last one starts at 86 + 2 x 5 = 96.
    std::memcpy(&last, &r[96], 2);
    EXPECT_EQ(pt, 500);
    EXPECT_EQ(last, 505);
    EXPECT_EQ(host.calls_of("SendSP").size(), 1u);
    EXPECT_EQ(dev.current_tab_, 12);

    EXPECT_EQ(reply(words(6, 600)), 0) << "the tag stays 12, so the same step runs again";
    EXPECT_EQ(host.calls_of("SendSP").size(), 2u);
}

TEST_F(Poll, AnUnansweredSecondReadHandsNothingOut) {
    CaptureStdout out;
    poll(words(41, 1), words(6, 7));
    const auto before = record();
    host.clear();
    dev.RefreshStatus();
    reply(words(41, 100));
    dev.on_error();
    const auto after = record();
    EXPECT_TRUE(host.calls_of("SendSP").empty());
    // The 82 bytes from 4 are the 41 measured words, already overwritten by the first reply. The
    // 19 bytes from 86 are 12 of ratios and 7 of time, which only a second reply changes. The
    // record is thus mixed for now, and SendSP must not be called.
    EXPECT_NE(std::memcmp(&before[4], &after[4], 82), 0) << "the new first block is kept";
    EXPECT_EQ(std::memcmp(&before[86], &after[86], 19), 0) << "old second block and old time";
}

TEST_F(Poll, WriteRepliesConfirmOrRefuse) {
    struct WriteCase {
        int tab;
        int expect;
        std::vector<std::uint16_t> reply;
        int result;
    } cases[] = {
        {206, 500, {500}, 1}, {206, 500, {501}, 3}, {206, 65535, {65535}, 1}, {206, -1, {65535}, 3},
        {210, 4, {16, 4}, 1}, {210, 4, {16, 5}, 3}, {210, 4, {17, 4}, 3},     {210, 0, {16, 0}, 1},
    };
    for (const auto& c : cases) {
        host.clear();
        dev.current_tab_ = c.tab;
        dev.write_expect_ = c.expect;
        // Set back to -1 in each round, so that a result left by the previous case cannot pass for
        // this one.
        dev.write_result_ = -1;
        EXPECT_EQ(reply(c.reply), 0);
        EXPECT_EQ(dev.write_result_, c.result) << "tag " << c.tab << " expecting " << c.expect;
        EXPECT_EQ(host.ops(), (std::vector<std::string>{"Reset"}));
        EXPECT_EQ(dev.current_tab_, c.tab);
    }
}

TEST_F(Poll, RepliesUnderOtherTagsChangeNothing) {
    for (int tab : {0, 13, 310, 320, 999, -1}) {
        dev.current_tab_ = tab;
        // The 1 acts as a marker: a reply wrongly treated as a write's answer would replace it or
        // call Reset.
        dev.write_result_ = 1;
        EXPECT_EQ(reply(words(41, 9)), 1) << "tag " << tab;
        EXPECT_EQ(record(), std::vector<unsigned char>(105, 0));
        EXPECT_EQ(dev.write_result_, 1);
        EXPECT_EQ(dev.current_tab_, tab);
    }
    EXPECT_TRUE(host.calls.empty());
}

TEST_F(Poll, TheStepFollowsCurrentTabNotTheHostsArgument) {
    dev.current_tab_ = 11;
    std::copy_n(words(41, 3).begin(), 41, dev.rx_registers_);
    // The arguments 12 and 6 describe the second read, yet the first step runs because the tag is
    // 11. Had the arguments counted, the cycle would have ended with a SendSP.
    EXPECT_EQ(dev.process_payload(12, 6), 1);
    EXPECT_EQ(dev.current_tab_, 12);
    EXPECT_TRUE(host.calls_of("SendSP").empty());
}

}  // namespace
