/*
 * Runs coroutines and posted work on one thread, sleeping in epoll_wait while neither is ready. A
 * coroutine that awaits a Wait is parked by suspend() in a descriptor's slot, in the timers or in
 * both; an event, a deadline, wake() or forget() then passes through finish(), which queues its
 * handle for a later resume. Other threads reach the loop only through post(), spawn() and stop(),
 * which share a mutex and an eventfd with it. The rest of the state has no lock and belongs to the
 * loop's thread.
 */
#include "devhost/link/event_loop.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <memory>
#include <system_error>

namespace devhost {

namespace {

thread_local EventLoop* running_here = nullptr;

// Ends the process on what a spawned task throws, as an exception leaving
// a thread's function would.
struct Detached {
    struct promise_type {
        Detached get_return_object() noexcept { return {}; }
        std::suspend_never initial_suspend() noexcept { return {}; }
        std::suspend_never final_suspend() noexcept { return {}; }
        void return_void() noexcept {}
        void unhandled_exception() noexcept { std::terminate(); }
    };
};

// The task is a parameter and so lives in this coroutine's frame until it ends. With no suspension
// at either end, the frame starts at once and frees itself, and nobody has to keep a handle.
Detached drive(Task<void> task) { co_await task; }

constexpr int kEventsAtOnce = 256;

}  // namespace

EventLoop::EventLoop() {
    epoll_fd_ = ::epoll_create1(EPOLL_CLOEXEC);
    if (epoll_fd_ < 0) throw std::system_error(errno, std::generic_category(), "epoll_create1");
    wake_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    // A constructor that throws gets no destructor call, so the epoll descriptor is closed by hand
    // here.
    if (wake_fd_ < 0) {
        ::close(epoll_fd_);
        throw std::system_error(errno, std::generic_category(), "eventfd");
    }
    epoll_event e{};
    e.events = EPOLLIN;
    e.data.fd = wake_fd_;
    ::epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, wake_fd_, &e);
}

EventLoop::~EventLoop() {
    ::close(wake_fd_);
    ::close(epoll_fd_);
}

EventLoop* EventLoop::current() { return running_here; }

void EventLoop::post(std::function<void()> work) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        posted_.push_back(std::move(work));
    }
    // The work is queued before the eventfd is written, so a loop woken by it finds the work on
    // its next turn. Several writes may add up to one wake-up, as run_posted takes the whole
    // queue.
    const std::uint64_t one = 1;
    while (::write(wake_fd_, &one, sizeof one) < 0 && errno == EINTR) {
    }
}

void EventLoop::spawn(Task<void> task) {
    // std::function needs a callable that can be copied; the shared_ptr gives it one without
    // copying the task.
    auto held = std::make_shared<Task<void>>(std::move(task));
    post([held] { drive(std::move(*held)); });
}

void EventLoop::stop() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_requested_ = true;
    }
    // The empty work is there for its write to the eventfd, which ends an epoll_wait that might
    // otherwise block for good. The flag is set first so that the woken turn sees it.
    post([] {});
}

void EventLoop::run() {
    const bool never = false;
    run_until(never);
}

void EventLoop::run_until(const bool& done) {
    // Restored at the end, so that a loop run from inside another leaves current() right for the
    // outer one.
    EventLoop* const outer = running_here;
    running_here = this;
    while (!stop_ && !done) turn(done);
    running_here = outer;
}

EventLoop& blocking_loop() {
    thread_local EventLoop loop;
    return loop;
}

// Once round: what was posted, the coroutines made ready, then the
// descriptors and the timers, waiting for them only when nothing is ready.
void EventLoop::turn(const bool& done) {
    run_posted();
    resume_ready();
    // Work or a coroutine may just have set `done`, stopped the loop or made others ready; waiting
    // now could sleep through that.
    if (stop_ || done || !ready_.empty()) return;
    epoll_event events[kEventsAtOnce];
    const int n = ::epoll_wait(epoll_fd_, events, kEventsAtOnce, wait_timeout());
    for (int i = 0; i < n; ++i) {
        const int fd = events[i].data.fd;
        if (fd == wake_fd_) {
            std::uint64_t count = 0;
            while (::read(wake_fd_, &count, sizeof count) < 0 && errno == EINTR) {
            }
            continue;
        }
        dispatch_event(fd, events[i].events);
    }
    expire_timers();
}

void EventLoop::run_posted() {
    std::vector<std::function<void()>> work;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Taken under the lock but run outside it, so work may itself call post() without a
        // deadlock. What it posts runs on the next turn.
        work.swap(posted_);
        if (stop_requested_) stop_ = true;
    }
    for (auto& w : work) w();
}

void EventLoop::resume_ready() {
    // A resumed coroutine may suspend again and make others ready: those
    // wait for the next turn, after the descriptors have been looked at.
    std::vector<std::coroutine_handle<>> now;
    now.swap(ready_);
    for (auto h : now) h.resume();
}

int EventLoop::wait_timeout() const {
    if (timers_.empty()) return -1;
    const auto left = timers_.begin()->first - Clock::now();
    if (left <= Clock::duration::zero()) return 0;
    // Rounded up: woken a little late rather than early, and again.
    return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(left).count());
}

void EventLoop::dispatch_event(int fd, std::uint32_t events) {
    const auto it = watched_.find(fd);
    if (it == watched_.end()) return;
    Watched& w = it->second;
    const bool error = (events & (EPOLLERR | EPOLLHUP)) != 0;
    if ((events & EPOLLIN) != 0 || error) {
        if (w.reader != nullptr) {
            finish(*w.reader, true);
        } else {
            // Edge-triggered epoll will not repeat this event, so it is kept for the next
            // Wait::await_ready to take.
            w.readable = true;
        }
    }
    if (((events & EPOLLOUT) != 0 || error) && w.writer != nullptr) finish(*w.writer, true);
}

void EventLoop::expire_timers() {
    const auto now = Clock::now();
    while (!timers_.empty() && timers_.begin()->first <= now) {
        // finish() erases this timer, which is what moves the loop on to the next one.
        finish(*timers_.begin()->second, false);
    }
}

void EventLoop::watch(int fd) {
    watched_[fd] = Watched{};
    epoll_event e{};
    e.events = EPOLLIN | EPOLLET;
    e.data.fd = fd;
    if (::epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, fd, &e) != 0) {
        watched_.erase(fd);
        throw std::system_error(errno, std::generic_category(), "epoll_ctl");
    }
}

void EventLoop::forget(int fd) {
    const auto it = watched_.find(fd);
    if (it == watched_.end()) return;
    // Waits still parked are ended before their entry goes, as true: no deadline passed, and the
    // coroutine learns the rest from its next call on the descriptor.
    if (it->second.reader != nullptr) finish(*it->second.reader, true);
    if (it->second.writer != nullptr) finish(*it->second.writer, true);
    ::epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, fd, nullptr);
    watched_.erase(it);
}

// Writability is asked for only while someone waits for it: a socket is
// writable nearly always, and each acknowledgement would wake the loop.
void EventLoop::interest(int fd, bool write) {
    epoll_event e{};
    e.events = EPOLLIN | EPOLLET | (write ? EPOLLOUT : 0U);
    e.data.fd = fd;
    ::epoll_ctl(epoll_fd_, EPOLL_CTL_MOD, fd, &e);
}

bool EventLoop::Wait::await_ready() {
    // Only reads are remembered. A write has to suspend first, because suspend() is what asks
    // epoll for writability.
    if (kind_ != Kind::Read) return false;
    const auto it = loop_.watched_.find(fd_);
    if (it == loop_.watched_.end() || !it->second.readable) return false;
    it->second.readable = false;
    result_ = true;
    return true;
}

void EventLoop::Wait::await_suspend(std::coroutine_handle<> h) { loop_.suspend(*this, h); }

void EventLoop::suspend(Wait& wait, std::coroutine_handle<> h) {
    wait.handle_ = h;
    if (wait.kind_ != Wait::Kind::Time) {
        // at() throws for a descriptor that is not watched, and the exception surfaces in the
        // awaiting coroutine. The slot keeps a plain pointer, one reader and one writer per
        // descriptor, so the Wait must stay in place until finish() clears it.
        Watched& w = watched_.at(wait.fd_);
        if (wait.kind_ == Wait::Kind::Read) {
            w.reader = &wait;
        } else {
            w.writer = &wait;
            interest(wait.fd_, true);
        }
    }
    // A deadline of time_point::max() means none, and no timer is made.
    if (wait.deadline_ != Clock::time_point::max()) {
        wait.timer_ = timers_.emplace(wait.deadline_, &wait);
        wait.timed_ = true;
    }
}

void EventLoop::wake(Wait& wait) { finish(wait, true); }

void EventLoop::finish(Wait& wait, bool result) {
    // An empty handle means the wait is not suspended or was already finished. This keeps an event
    // and a deadline in the same turn from queueing one coroutine twice.
    if (!wait.handle_) return;
    if (wait.timed_) {
        timers_.erase(wait.timer_);
        wait.timed_ = false;
    }
    if (wait.kind_ != Wait::Kind::Time) {
        const auto it = watched_.find(wait.fd_);
        if (it != watched_.end()) {
            if (wait.kind_ == Wait::Kind::Read) {
                it->second.reader = nullptr;
            } else {
                it->second.writer = nullptr;
                interest(wait.fd_, false);
            }
        }
    }
    wait.result_ = result;
    // Queued rather than resumed here, so no coroutine runs while the callers are still walking
    // events or timers.
    ready_.push_back(std::exchange(wait.handle_, {}));
}

}  // namespace devhost
