/*
 * Sorts each exchange's duration into its unit's histogram under a mutex; of() hands out a copy,
 * so a reader holds no lock.
 */
#include "devhost/link/exchange_times.h"

#include <algorithm>

namespace devhost {

void ExchangeTimes::record(int unit, std::chrono::steady_clock::duration took) {
    const double seconds = std::chrono::duration<double>(took).count();
    // The first bound not below the time: 0.06 s lands in the 0.1 bucket, while 6 s finds none and
    // only adds to the count and the sum.
    const auto bound = std::lower_bound(kBounds.begin(), kBounds.end(), seconds);
    std::lock_guard<std::mutex> lock(mutex_);
    Histogram& h = by_unit_[unit];
    if (bound != kBounds.end()) ++h.buckets[static_cast<std::size_t>(bound - kBounds.begin())];
    ++h.count;
    h.sum_seconds += seconds;
}

std::optional<ExchangeTimes::Histogram> ExchangeTimes::of(int unit) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = by_unit_.find(unit);
    if (it == by_unit_.end()) return std::nullopt;
    return it->second;
}

}  // namespace devhost
