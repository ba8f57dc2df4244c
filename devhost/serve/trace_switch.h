// A device's frame trace, switched on and off from any thread, that ends by
// itself once its bound has passed: a trace costs about 2.7 KB of event log
// a cycle, some 233 MB a day at one cycle a second, and one left on after
// the fault it was for would fill the controller's disk.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

namespace devhost {

class TraceSwitch {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::seconds kDefaultBound{600};
    static constexpr std::chrono::seconds kShortestBound{1};
    static constexpr std::chrono::seconds kLongestBound{86400};

    // On until `now + bound`; a trace already on starts its bound again.
    void start(Clock::time_point now, std::chrono::seconds bound);
    void stop() { until_ = 0; }
    bool on() const { return until_.load() != 0; }
    std::chrono::seconds bound() const { return std::chrono::seconds(bound_.load()); }

    // Asked on the link's thread before each exchange. Past its bound the
    // trace is switched off here, and `ended` set, once: a start from
    // another thread in between is kept, not ended with the old bound.
    bool still_on(Clock::time_point now, bool& ended);

private:
    std::atomic<Clock::rep> until_{0};  // the end's time since the clock's epoch; 0: off
    std::atomic<std::int64_t> bound_{0};
};

}  // namespace devhost
