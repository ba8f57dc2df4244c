// How long --cycles waits: devices on one link take turns, links run side
// by side, and a count no run reaches still gives a bound a clock can add.
#include <gtest/gtest.h>

#include <chrono>
#include <limits>

#include "devhost/serve/run_bound.h"

namespace {

using devhost::PolledDevice;
using std::chrono::milliseconds;

TEST(CyclesTimeBound, IsTheBusiestLinksTimeoutsAndTheStart) {
    const struct {
        const char* what;
        std::vector<PolledDevice> devices;
        std::uint64_t cycles;
        milliseconds expected;
    } cases[] = {
        {"one device", {{"a", 1000, 500, 0}}, 24, milliseconds(2000 + 24 * 2000)},
        {"two on one link take turns",
         {{"a", 20, 100, 0}, {"a", 30, 200, 0}},
         3,
         milliseconds(2000 + 3 * (220 + 430))},
        {"links side by side",
         {{"a", 20, 100, 0}, {"b", 30, 200, 0}},
         3,
         milliseconds(2000 + 3 * 430)},
        {"a slow meter's gap", {{"a", 0, 100, 50}}, 2, milliseconds(2000 + 2 * 300)},
        {"a line waits out late replies",
         {{"a", 20, 100, 0, true}},
         3,
         milliseconds(2000 + 3 * 420)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(devhost::cycles_time_bound(c.devices, c.cycles), c.expected) << c.what;
    }
}

TEST(CyclesTimeBound, ACountNoRunReachesStaysWithinWhatAClockAdds) {
    const auto bound = devhost::cycles_time_bound({{"a", 86400000, 60000, 0}},
                                                  std::numeric_limits<std::uint64_t>::max());
    EXPECT_GT(bound, std::chrono::hours(24 * 365));
    const auto now = std::chrono::steady_clock::now();
    EXPECT_GT(now + bound, now) << "the deadline wrapped round";
}

}  // namespace
