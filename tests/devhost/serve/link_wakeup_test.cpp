// A link waits for its next poll on its loop, and is woken at once by
// whatever another thread hands it, however many times it was handed
// something meanwhile.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "devhost/link/event_loop.h"
#include "devhost/serve/link_wakeup.h"

namespace {

using Clock = std::chrono::steady_clock;
using devhost::Task;
using std::chrono::milliseconds;

Task<milliseconds> waited(devhost::LinkWakeup& w, milliseconds limit) {
    const auto start = Clock::now();
    co_await w.wait_until(start + limit);
    co_return std::chrono::duration_cast<milliseconds>(Clock::now() - start);
}

Task<void> notified_waits(devhost::LinkWakeup& w, devhost::EventLoop& loop) {
    EXPECT_GE(co_await waited(w, milliseconds(30)), milliseconds(30)) << "nothing to wake it";

    std::thread other([&] {
        std::this_thread::sleep_for(milliseconds(50));
        w.notify();
    });
    EXPECT_LT(co_await waited(w, milliseconds(10000)), milliseconds(2000)) << "woken while waiting";
    other.join();

    for (int i = 0; i < 3; ++i) w.notify();
    EXPECT_LT(co_await waited(w, milliseconds(10000)), milliseconds(2000))
        << "notified before it waited";
    EXPECT_GE(co_await waited(w, milliseconds(30)), milliseconds(30))
        << "the three notifies used up";
    loop.stop();
}

TEST(LinkWakeup, ANotifyEndsTheWaitAndIsUsedUpByIt) {
    devhost::EventLoop loop;
    devhost::LinkWakeup w;
    w.attach(loop);
    loop.spawn(notified_waits(w, loop));
    loop.run();
}

}  // namespace
