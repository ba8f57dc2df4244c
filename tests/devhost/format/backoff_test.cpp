// The waits between attempts that keep failing: doubling, capped, and back
// to the first after a success.
#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "devhost/format/backoff.h"

namespace {

using ms = std::chrono::milliseconds;

std::vector<long> waits(devhost::Backoff& b, int n) {
    std::vector<long> out;
    for (int i = 0; i < n; ++i) out.push_back(static_cast<long>(b.next().count()));
    return out;
}

TEST(Backoff, EachWaitDoublesUpToTheLongestAndASuccessStartsOver) {
    const struct {
        long first, longest;
        std::vector<long> expected;
    } cases[] = {
        // The MQTT bridge's reconnects.
        {1000, 30000, {1000, 2000, 4000, 8000, 16000, 30000, 30000}},
        // The history writer's retries.
        {100, 5000, {100, 200, 400, 800, 1600, 3200, 5000, 5000}},
        // A rhythm slower than the longest wait keeps its own.
        {60000, 5000, {60000, 60000}},
        {0, 5000, {0, 0, 0}},
    };
    for (const auto& c : cases) {
        devhost::Backoff b(ms(c.first), ms(c.longest));
        const auto n = static_cast<int>(c.expected.size());
        EXPECT_EQ(waits(b, n), c.expected) << c.first << " up to " << c.longest;
        b.reset();
        EXPECT_EQ(b.next(), ms(c.first)) << "after a success";
    }
}

TEST(Backoff, FailuresWithoutEndNeitherOverflowNorShrinkTheWait) {
    devhost::Backoff b(ms(1), ms::max());
    for (int i = 0; i < 200; ++i) EXPECT_GT(b.next(), ms(0)) << "attempt " << i;
    EXPECT_EQ(b.next(), ms::max());
    EXPECT_EQ(b.after(1 << 30), ms::max());
    EXPECT_EQ(devhost::Backoff(ms(100), ms(30000)).after(2), ms(400));
}

}  // namespace
