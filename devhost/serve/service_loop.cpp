/*
 * Keeps one io_context running on one thread, and lets another thread run a step there and wait
 * for it.
 */
#include "devhost/serve/service_loop.h"

#include <future>

#include <boost/asio/post.hpp>

namespace devhost {

ServiceLoop::ServiceLoop() : work_(boost::asio::make_work_guard(io_)) {}

ServiceLoop::~ServiceLoop() { stop(); }

void ServiceLoop::start() {
    if (!thread_.joinable()) thread_ = std::thread([this] { io_.run(); });
}

void ServiceLoop::stop() {
    work_.reset();
    io_.stop();
    // A handler may call stop(): a thread cannot join itself, so the join is skipped there.
    if (thread_.joinable() && !on_loop()) thread_.join();
}

void run_on_loop(boost::asio::io_context& io, const std::function<void()>& step) {
    if (io.get_executor().running_in_this_thread() || io.stopped()) {
        step();
        return;
    }
    std::promise<void> done;
    boost::asio::post(io, [&] {
        step();
        done.set_value();
    });
    done.get_future().wait();
}

}  // namespace devhost
