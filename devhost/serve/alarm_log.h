// The latest alarm changes of every device of the controller, raised and
// cleared, in the order they happened. Kept in memory and bounded: past
// the bound the oldest go, and are counted. The devices' link threads add
// to it, the web server reads it.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <vector>

#include "devhost/serve/alarm_facts.h"

namespace devhost {

struct AlarmChange {
    std::uint64_t seq = 0;  // 1 for the first change of the run, one more each
    std::uint32_t data_id = 0;
    bool raised = true;  // false: cleared
    // What was raised; for a clear, the alarm as it went: raised when it
    // was, with the value that cleared it.
    AlarmFacts facts;
    std::optional<std::chrono::system_clock::time_point> cleared;
};

class AlarmLog {
public:
    // A day of a meter whose alarm comes and goes every minute, or an
    // hour of one that flaps every second, in about a megabyte.
    static constexpr std::size_t kKept = 4096;

    explicit AlarmLog(std::size_t kept = kKept) : kept_(kept) {}

    void add(AlarmChange change);

    struct Latest {
        std::vector<AlarmChange> changes;  // oldest first
        std::uint64_t total = 0;           // added since the start
        std::uint64_t dropped = 0;         // gone past the bound
        std::size_t kept = 0;              // the bound
    };
    // The latest `count` changes, of `data_id` alone when it is given.
    Latest latest(std::size_t count, std::optional<std::uint32_t> data_id = std::nullopt) const;

private:
    const std::size_t kept_;
    mutable std::mutex mutex_;
    std::deque<AlarmChange> changes_;
    std::uint64_t total_ = 0;
};

}  // namespace devhost
