#include "devhost/serve/link_wakeup.h"

#include <cerrno>
#include <ctime>
#include <system_error>

namespace devhost {

LinkWakeup::LinkWakeup() {
    if (sem_init(&sem_, 0, 0) != 0) {
        throw std::system_error(errno, std::generic_category(), "sem_init");
    }
}

LinkWakeup::~LinkWakeup() { sem_destroy(&sem_); }

void LinkWakeup::notify() { sem_post(&sem_); }

// steady_clock is CLOCK_MONOTONIC, whose time sem_clockwait takes.
void LinkWakeup::wait_until(std::chrono::steady_clock::time_point t) {
    const auto since_epoch = t.time_since_epoch();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch);
    timespec at{};
    at.tv_sec = static_cast<std::time_t>(seconds.count());
    at.tv_nsec = static_cast<long>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch - seconds).count());
    while (sem_clockwait(&sem_, CLOCK_MONOTONIC, &at) != 0 && errno == EINTR) {
    }
    while (sem_trywait(&sem_) == 0) {
    }
}

}  // namespace devhost
