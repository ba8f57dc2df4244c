// How long a link's exchanges took, per unit (slave) address: what the
// metrics show as each device's exchange time. Recorded on the link's
// thread, read from any other.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>

namespace devhost {

class ExchangeTimes {
public:
    // Upper bounds in seconds: a reply over TCP takes a millisecond or
    // less, a 9600-baud read some 60 ms, and a timeout its timeout_ms.
    static constexpr std::array<double, 12> kBounds = {0.001, 0.0025, 0.005, 0.01, 0.025, 0.05,
                                                       0.1,   0.25,   0.5,   1.0,  2.5,   5.0};

    struct Histogram {
        std::array<std::uint64_t, kBounds.size()> buckets{};  // at most each bound, not cumulative
        std::uint64_t count = 0;                              // every exchange, beyond 5 s too
        double sum_seconds = 0;
    };

    void record(int unit, std::chrono::steady_clock::duration took);
    std::optional<Histogram> of(int unit) const;

private:
    mutable std::mutex mutex_;
    std::map<int, Histogram> by_unit_;
};

}  // namespace devhost
