#include "meter/cycle_clock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "tests/support/time_zone.h"

namespace {

// Across a change of second, in a zone away from UTC, the clock gives what
// boost's own gives just before or just after.
TEST(CycleClock, GivesTheLocalSecondAsBoostsClockDoes) {
    const TimeZone zone("XYZ-5:30");
    yd2010::CycleClock clock;
    const auto first = clock.now();
    boost::posix_time::ptime seen = first;
    for (int i = 0; i < 30 && seen == first; ++i) {
        const auto before = boost::posix_time::second_clock::local_time();
        seen = clock.now();
        const auto after = boost::posix_time::second_clock::local_time();
        EXPECT_LE(before, seen);
        EXPECT_LE(seen, after);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_GT(seen, first) << "the next second is seen";
}

}  // namespace
