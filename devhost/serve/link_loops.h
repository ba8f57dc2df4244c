// The threads the links are polled on. A serial line has one to itself:
// libmodbus waits on the line inside its calls. Network links wait on
// their loop, so that many share a thread, a few threads for a thousand
// meters instead of a thousand threads each woken every second.
#pragma once

#include <cstddef>
#include <memory>
#include <thread>
#include <vector>

#include "devhost/link/event_loop.h"
#include "devhost/link/link_settings.h"

namespace devhost {

class LinkLoops {
public:
    // Network links on one thread: enough that polling a thousand meters
    // every second wakes a few threads, few enough that meters polled back
    // to back still spread over the cores.
    static constexpr std::size_t kNetworkLinksPerThread = 64;

    LinkLoops() = default;
    ~LinkLoops();
    LinkLoops(const LinkLoops&) = delete;
    LinkLoops& operator=(const LinkLoops&) = delete;

    // The loop `link` is to be polled on; before start().
    EventLoop& loop_for(const LinkSettings& link);
    void start();
    // Stops the loops and joins their threads; what they still hold is
    // left undone.
    void stop();

private:
    struct LoopThread {
        EventLoop loop;
        std::thread thread;
    };
    LoopThread& add();

    std::vector<std::unique_ptr<LoopThread>> threads_;
    LoopThread* shared_ = nullptr;
    std::size_t shared_links_ = 0;
};

}  // namespace devhost
