// How a link waits for its next poll: until a time, or until another thread
// hands it something (a control request, a stop, the view's request). The
// link's coroutine sleeps on its loop; a notify reaches it through the loop,
// and costs nothing more while one is already on its way.
#pragma once

#include <atomic>
#include <chrono>

#include "devhost/link/event_loop.h"
#include "devhost/link/task.h"

namespace devhost {

class LinkWakeup {
public:
    // The loop the link runs on, before anything is notified.
    void attach(EventLoop& loop) { loop_ = &loop; }

    // Any thread: the next wait, or the one under way, returns at once.
    void notify();
    // The link's coroutine only: returns at `t`, or once notified. Every
    // notify before it returns is used up by it; the caller then looks at
    // what it was notified of.
    Task<void> wait_until(std::chrono::steady_clock::time_point t);

private:
    EventLoop* loop_ = nullptr;
    std::atomic<bool> notified_{false};
    EventLoop::Wait* waiting_ = nullptr;  // on the loop's thread only
};

}  // namespace devhost
