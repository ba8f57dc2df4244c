// The health rule, judged once per poll: what every reader of a device sees.
#include <gtest/gtest.h>

#include <string>

#include "devhost/serve/device_health.h"

namespace {

using devhost::DeviceHealth;
using devhost::health_name;
using Clock = DeviceHealth::Clock;
using std::chrono::milliseconds;
using std::chrono::seconds;

// Polls as letters: g a completed cycle, f a failed poll; the state after each.
TEST(DeviceHealth, FailingAfterThreeFailedPollsInARowOkAfterOneGoodCycle) {
    const struct {
        const char* polls;
        const char* states;  // s starting, o ok, f failing
    } cases[] = {
        {"fff", "ssf"},
        {"gfgffg", "oooooo"},  // one cycle in three failing stays ok, however
                               // often asked
        {"gfffg", "ooofo"},
        {"gffgffgff", "ooooooooo"},
        {"ffffg", "ssffo"},
    };
    for (const auto& c : cases) {
        DeviceHealth h;
        std::string seen;
        auto now = Clock::now();
        for (const char* p = c.polls; *p != '\0'; ++p) {
            now += seconds(1);
            if (*p == 'g') {
                h.cycle_completed(now);
            } else {
                h.cycle_failed(now);
            }
            seen += health_name(h.state)[0];
        }
        EXPECT_EQ(seen, c.states) << c.polls;
    }
}

TEST(DeviceHealth, ValuesGoStaleAfterThreeIntervalsAtLeastThreeSecondsOrWhileFailing) {
    const auto t0 = Clock::now();
    DeviceHealth h;
    EXPECT_TRUE(h.stale(milliseconds(1000), t0)) << "nothing measured yet";
    h.cycle_completed(t0);
    const struct {
        int interval_ms;
        int after_ms;
        bool stale;
    } cases[] = {
        {1000, 3000, false},  {1000, 3001, true}, {10000, 29000, false},
        {10000, 30001, true}, {20, 2999, false},  {20, 3001, true},  // the floor
    };
    for (const auto& c : cases) {
        EXPECT_EQ(h.stale(milliseconds(c.interval_ms), t0 + milliseconds(c.after_ms)), c.stale)
            << c.interval_ms << " ms interval, " << c.after_ms << " ms after";
    }
    for (int i = 0; i < DeviceHealth::kFailedCyclesToFail; ++i) h.cycle_failed(t0);
    EXPECT_TRUE(h.stale(milliseconds(1000), t0)) << "failing, however recent its last cycle";
    ASSERT_TRUE(h.age_seconds(t0 + milliseconds(2500)));
    EXPECT_DOUBLE_EQ(*h.age_seconds(t0 + milliseconds(2500)), 2.5);
}

// A stored record handed back at start is as old as its own time.
TEST(DeviceHealth, ARestoredRecordIsAsOldAsItsTimeAndNoGoodCycle) {
    const auto now = Clock::now();
    DeviceHealth h;
    h.restored(now - seconds(600));
    EXPECT_EQ(h.state, devhost::HealthState::Starting);
    EXPECT_TRUE(h.stale(milliseconds(1000), now));
    EXPECT_NEAR(*h.age_seconds(now), 600.0, 1e-6);
    EXPECT_TRUE(h.last_good_restored);
}

}  // namespace
