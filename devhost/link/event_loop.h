// One thread's loop over many links: it resumes a link's coroutine when
// its meter's reply has come, when its time has, or when another thread
// hands it work. A thousand meters polled every second then cost what their
// exchanges cost, not a thousand threads woken a thousand times.
//
// Descriptors are watched with epoll, edge-triggered: no descriptor number
// is too high for it, and a reply that nobody waits for yet is remembered
// rather than reported again and again.
#pragma once

#include <chrono>
#include <coroutine>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "devhost/link/task.h"

namespace devhost {

class EventLoop {
public:
    using Clock = std::chrono::steady_clock;

    EventLoop();
    ~EventLoop();
    EventLoop(const EventLoop&) = delete;
    EventLoop& operator=(const EventLoop&) = delete;

    // The loop running on the calling thread; null where none runs.
    static EventLoop* current();

    // Any thread: `work` runs on the loop's thread, in the order posted.
    void post(std::function<void()> work);
    // Any thread: `task` runs on the loop's thread. Whatever it throws ends
    // the process, as it would on a thread of its own.
    void spawn(Task<void> task);
    // Runs the loop on the calling thread until stop().
    void run();
    // The same, until `done` is true too.
    void run_until(const bool& done);
    // Any thread.
    void stop();

    // A coroutine's wait for one thing: `fd` readable or writable, a time,
    // or wake() from the loop's thread. Awaited, true when the thing came
    // (a descriptor with an error to tell counts as ready), false at the
    // deadline.
    class Wait {
    public:
        bool await_ready();
        void await_suspend(std::coroutine_handle<> h);
        bool await_resume() const { return result_; }

    private:
        friend class EventLoop;
        enum class Kind { Read, Write, Time };
        Wait(EventLoop& loop, Kind kind, int fd, Clock::time_point deadline)
            : loop_(loop), kind_(kind), fd_(fd), deadline_(deadline) {}

        EventLoop& loop_;
        Kind kind_;
        int fd_;
        Clock::time_point deadline_;
        std::coroutine_handle<> handle_;
        std::multimap<Clock::time_point, Wait*>::iterator timer_;
        bool timed_ = false;
        bool result_ = false;
    };

    // `fd` is watched from now on, and no longer once forgotten, which must
    // come before it is closed.
    void watch(int fd);
    void forget(int fd);
    Wait readable(int fd, Clock::time_point deadline) {
        return Wait(*this, Wait::Kind::Read, fd, deadline);
    }
    Wait writable(int fd, Clock::time_point deadline) {
        return Wait(*this, Wait::Kind::Write, fd, deadline);
    }
    Wait sleep_until(Clock::time_point t) { return Wait(*this, Wait::Kind::Time, -1, t); }
    // Ends a suspended wait early, as true; on the loop's thread.
    void wake(Wait& wait);

private:
    struct Watched {
        Wait* reader = nullptr;
        Wait* writer = nullptr;
        bool readable = false;  // came while nobody waited
    };

    void turn(const bool& done);
    void suspend(Wait& wait, std::coroutine_handle<> h);
    void finish(Wait& wait, bool result);
    void interest(int fd, bool write);
    void run_posted();
    int wait_timeout() const;
    void dispatch_event(int fd, std::uint32_t events);
    void expire_timers();
    void resume_ready();

    int epoll_fd_ = -1;
    int wake_fd_ = -1;  // an eventfd: another thread posted work, or stop()
    bool stop_ = false;
    std::mutex mutex_;  // posted_ and stop_requested_
    std::vector<std::function<void()>> posted_;
    bool stop_requested_ = false;
    std::unordered_map<int, Watched> watched_;
    std::multimap<Clock::time_point, Wait*> timers_;
    std::vector<std::coroutine_handle<>> ready_;
};

// Runs `task` to its end on the calling thread, on the thread's own loop:
// for callers that have no loop, a test's own thread say. A link opened
// here stays watched by that loop for the next call.
template <class T>
T run_blocking(Task<T> task);

// The loop run_blocking uses on the calling thread.
EventLoop& blocking_loop();

namespace event_loop_detail {

template <class T>
Task<void> keep_result(Task<T> task, std::optional<T>& into, std::exception_ptr& error,
                       bool& done) {
    try {
        into.emplace(co_await task);
    } catch (...) {
        error = std::current_exception();
    }
    done = true;
}

inline Task<void> keep_result(Task<void> task, std::exception_ptr& error, bool& done) {
    try {
        co_await task;
    } catch (...) {
        error = std::current_exception();
    }
    done = true;
}

}  // namespace event_loop_detail

template <class T>
T run_blocking(Task<T> task) {
    EventLoop& loop = blocking_loop();
    std::exception_ptr error;
    bool done = false;
    if constexpr (std::is_void_v<T>) {
        loop.spawn(event_loop_detail::keep_result(std::move(task), error, done));
        loop.run_until(done);
        if (error) std::rethrow_exception(error);
    } else {
        std::optional<T> result;
        loop.spawn(event_loop_detail::keep_result(std::move(task), result, error, done));
        loop.run_until(done);
        if (error) std::rethrow_exception(error);
        return std::move(*result);
    }
}

}  // namespace devhost
