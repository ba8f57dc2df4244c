#include "devhost/serve/link_wakeup.h"

namespace devhost {

void LinkWakeup::notify() {
    if (notified_.exchange(true) || loop_ == nullptr) return;
    loop_->post([this] {
        // A notify a wait has used up already leaves the next one be.
        if (waiting_ != nullptr && notified_) loop_->wake(*waiting_);
    });
}

Task<void> LinkWakeup::wait_until(std::chrono::steady_clock::time_point t) {
    if (notified_.exchange(false)) co_return;
    EventLoop::Wait wait = loop_->sleep_until(t);
    waiting_ = &wait;
    co_await wait;
    waiting_ = nullptr;
    notified_ = false;
}

}  // namespace devhost
