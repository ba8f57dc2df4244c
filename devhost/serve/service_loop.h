// The one thread that serves every socket facing an operator or a service:
// the web server, the control socket and the MQTT client wait on it side by
// side, each connection a handler rather than a thread. Nothing that blocks
// runs here: a request that waits for a link or the outbox's file is
// handed to their threads and its completion comes back as a handler.
#pragma once

#include <functional>
#include <optional>
#include <thread>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

namespace devhost {

class ServiceLoop {
public:
    ServiceLoop();
    // Stops the loop and joins its thread; handlers still queued are
    // destroyed unrun.
    ~ServiceLoop();
    ServiceLoop(const ServiceLoop&) = delete;
    ServiceLoop& operator=(const ServiceLoop&) = delete;

    boost::asio::io_context& context() { return io_; }
    void start();
    void stop();

    // True on the loop's own thread.
    bool on_loop() const { return std::this_thread::get_id() == thread_.get_id(); }

private:
    boost::asio::io_context io_{1};
    std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work_;
    std::thread thread_;
};

// Runs `step` on `io`'s thread and returns once it has run there: at once
// when called on that thread or when nothing runs `io`. What a server's
// stop() uses to take its connections down before what they call goes.
void run_on_loop(boost::asio::io_context& io, const std::function<void()>& step);

}  // namespace devhost
