// The reply to one control request, which may still wait for a link's
// thread: the control socket's loop asks ready() between its other work,
// never blocking, and takes the reply once it is.
#pragma once

#include <functional>
#include <string>

namespace devhost {

class PendingReply {
public:
    // Answered at once; implicit, so that a handler may return its line.
    PendingReply(std::string reply);  // NOLINT(google-explicit-constructor)
    // `ready` turns true once `take` returns without waiting: when what it
    // waits for is there, or its deadline has passed.
    PendingReply(std::function<bool()> ready, std::function<std::string()> take);

    bool ready() const { return !ready_ || ready_(); }
    // Once, when ready().
    std::string take();

private:
    std::string reply_;
    std::function<bool()> ready_;
    std::function<std::string()> take_;
};

// For a caller with a thread of its own to wait on: the reply, once ready.
std::string wait_for_reply(PendingReply reply);

}  // namespace devhost
