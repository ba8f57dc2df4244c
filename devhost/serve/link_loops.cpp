/*
 * Hands each link a loop and runs one thread per loop: loops are given out first, then started,
 * then stopped and joined.
 */
#include "devhost/serve/link_loops.h"

namespace devhost {

LinkLoops::~LinkLoops() { stop(); }

LinkLoops::LoopThread& LinkLoops::add() {
    threads_.push_back(std::make_unique<LoopThread>());
    return *threads_.back();
}

EventLoop& LinkLoops::loop_for(const LinkSettings& link) {
    if (link.kind == LinkSettings::Kind::Serial) return add().loop;
    // The 65th network link opens a new shared loop; serial links in between leave the count
    // alone.
    if (shared_ == nullptr || shared_links_ == kNetworkLinksPerThread) {
        shared_ = &add();
        shared_links_ = 0;
    }
    ++shared_links_;
    return shared_->loop;
}

void LinkLoops::start() {
    for (auto& t : threads_) {
        if (!t->thread.joinable()) t->thread = std::thread([loop = &t->loop] { loop->run(); });
    }
}

void LinkLoops::stop() {
    // All are told first, so that they wind down together.
    for (auto& t : threads_) t->loop.stop();
    for (auto& t : threads_) {
        if (t->thread.joinable()) t->thread.join();
    }
}

}  // namespace devhost
