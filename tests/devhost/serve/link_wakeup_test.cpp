// A link's thread waits for its next poll, and is woken at once by
// whatever another thread hands it, however many times it was handed
// something meanwhile.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "devhost/serve/link_wakeup.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

milliseconds waited(devhost::LinkWakeup& w, milliseconds limit) {
    const auto start = Clock::now();
    w.wait_until(start + limit);
    return std::chrono::duration_cast<milliseconds>(Clock::now() - start);
}

TEST(LinkWakeup, ANotifyEndsTheWaitAndIsUsedUpByIt) {
    devhost::LinkWakeup w;
    EXPECT_GE(waited(w, milliseconds(30)), milliseconds(30)) << "nothing to wake it";

    std::thread other([&] {
        std::this_thread::sleep_for(milliseconds(50));
        w.notify();
    });
    EXPECT_LT(waited(w, milliseconds(10000)), milliseconds(2000)) << "woken while waiting";
    other.join();

    for (int i = 0; i < 3; ++i) w.notify();
    EXPECT_LT(waited(w, milliseconds(10000)), milliseconds(2000)) << "notified before it waited";
    EXPECT_GE(waited(w, milliseconds(30)), milliseconds(30)) << "the three notifies used up";
}

}  // namespace
