// Links' coroutines on an event loop: a task that ends at once leaves the
// stack as it was, and a descriptor's bytes are never missed, edge-triggered
// as the loop watches it, whether they came before or while it was waited
// for.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <thread>

#include "devhost/link/event_loop.h"
#include "devhost/link/task.h"

namespace {

using devhost::EventLoop;
using devhost::Task;
using namespace std::chrono_literals;

Task<std::uintptr_t> stack_here() {
    int local = 0;
    co_return reinterpret_cast<std::uintptr_t>(&local);
}

Task<bool> stack_stays_put() {
    const std::uintptr_t first = co_await stack_here();
    std::uintptr_t last = first;
    for (int i = 0; i < 100000; ++i) last = co_await stack_here();
    co_return last == first;
}

TEST(Task, OneThatEndsAtOnceLeavesTheStackAsItWas) {
    EXPECT_TRUE(devhost::run_blocking(stack_stays_put()));
}

class SocketPair : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0); }
    void TearDown() override {
        ::close(fds[0]);
        ::close(fds[1]);
    }
    int fds[2] = {-1, -1};
};

Task<void> waits(EventLoop& loop, int fd, int peer) {
    const auto soon = [] { return EventLoop::Clock::now() + 50ms; };
    EXPECT_FALSE(co_await loop.readable(fd, soon())) << "nothing sent: the deadline ends it";

    std::thread writer([peer] {
        std::this_thread::sleep_for(20ms);
        EXPECT_EQ(::write(peer, "a", 1), 1);
    });
    EXPECT_TRUE(co_await loop.readable(fd, EventLoop::Clock::now() + 5s)) << "sent while waited";
    writer.join();
    char c = 0;
    EXPECT_EQ(::read(fd, &c, 1), 1);

    // Sent while nobody waits, and seen by the loop meanwhile.
    EXPECT_EQ(::write(peer, "b", 1), 1);
    co_await loop.sleep_until(soon());
    EXPECT_TRUE(co_await loop.readable(fd, soon())) << "sent before the wait";
    EXPECT_EQ(::read(fd, &c, 1), 1);
    EXPECT_FALSE(co_await loop.readable(fd, soon())) << "all read: nothing left to wake it";
}

TEST_F(SocketPair, BytesAreSeenWhetherTheyComeBeforeOrDuringTheWait) {
    EventLoop& loop = devhost::blocking_loop();
    loop.watch(fds[0]);
    devhost::run_blocking(waits(loop, fds[0], fds[1]));
    loop.forget(fds[0]);
}

}  // namespace
