// How long to wait before trying again after failures in a row: the first
// wait, then twice the one before, up to the longest; a success starts over.
// The MQTT bridge's reconnects, the history writer's retries and a failing
// meter's polls all wait this way.
#pragma once

#include <chrono>

namespace devhost {

class Backoff {
public:
    // A longest wait shorter than the first is the first: a slow rhythm is
    // never made faster by failing.
    Backoff(std::chrono::milliseconds first, std::chrono::milliseconds longest);

    // The wait before the next attempt, and the one after it doubled.
    std::chrono::milliseconds next();
    // After a success: the next wait is the first again.
    void reset() { doublings_ = 0; }

    // The wait after `doublings` doublings of the first, for callers that
    // count their failures themselves. Never more than the longest, however
    // many doublings (no overflow).
    std::chrono::milliseconds after(int doublings) const;

    std::chrono::milliseconds first() const { return first_; }
    std::chrono::milliseconds longest() const { return longest_; }

private:
    std::chrono::milliseconds first_;
    std::chrono::milliseconds longest_;
    int doublings_ = 0;
};

}  // namespace devhost
