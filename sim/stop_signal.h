// SIGINT and SIGTERM as a readable descriptor, so that the serving loop can
// wait for a request, a reply's due time and the end in one poll.
#pragma once

namespace yd2010sim {

class StopSignal {
public:
    StopSignal();
    ~StopSignal();
    StopSignal(const StopSignal&) = delete;
    StopSignal& operator=(const StopSignal&) = delete;

    int fd() const;
    bool raised() const;
};

}  // namespace yd2010sim
