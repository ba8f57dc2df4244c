// How a link's thread waits for its next poll: until a time, or until
// another thread hands it something (a control request, a stop, the view's
// request). A POSIX semaphore, because a link waits once every cycle: its
// wait costs one futex call, and a notify none while the thread is not
// waiting; a condition variable's wait costs a second call to hand its
// mutex back every time it times out.
#pragma once

#include <semaphore.h>

#include <chrono>

namespace devhost {

class LinkWakeup {
public:
    LinkWakeup();
    ~LinkWakeup();
    LinkWakeup(const LinkWakeup&) = delete;
    LinkWakeup& operator=(const LinkWakeup&) = delete;

    // Any thread: the next wait, or the one under way, returns at once.
    void notify();
    // The link's thread only: returns at `t`, or once notified. Every
    // notify before it returns is used up by it; the caller then looks at
    // what it was notified of.
    void wait_until(std::chrono::steady_clock::time_point t);

private:
    sem_t sem_;
};

}  // namespace devhost
