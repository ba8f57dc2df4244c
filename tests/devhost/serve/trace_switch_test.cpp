// A device's frame trace ends by itself at its bound, once, and an
// operator's own switching is never taken for that end.
#include <gtest/gtest.h>

#include "devhost/serve/trace_switch.h"

namespace {

using devhost::TraceSwitch;
using std::chrono::seconds;

TEST(TraceSwitch, EndsOnceAtItsBoundAndAStartAgainBeginsANewOne) {
    const TraceSwitch::Clock::time_point t0{seconds(1000)};
    TraceSwitch trace;
    bool ended = true;
    EXPECT_FALSE(trace.still_on(t0, ended));
    EXPECT_FALSE(ended) << "never on";

    trace.start(t0, seconds(10));
    EXPECT_TRUE(trace.still_on(t0 + seconds(9), ended));
    EXPECT_FALSE(ended);
    // Switched on again half way: the bound counts from then.
    trace.start(t0 + seconds(5), seconds(10));
    EXPECT_TRUE(trace.still_on(t0 + seconds(14), ended));
    EXPECT_FALSE(trace.still_on(t0 + seconds(15), ended));
    EXPECT_TRUE(ended);
    EXPECT_EQ(trace.bound(), seconds(10));
    EXPECT_FALSE(trace.still_on(t0 + seconds(16), ended));
    EXPECT_FALSE(ended) << "told twice";

    trace.start(t0 + seconds(20), seconds(1));
    trace.stop();
    EXPECT_FALSE(trace.still_on(t0 + seconds(30), ended));
    EXPECT_FALSE(ended) << "an operator's off is not an end by itself";
}

}  // namespace
