/*
 * Tallies statuses under one mutex; counts() returns a copy, so a reader uses it without the lock.
 */
#include "devhost/http/status_counts.h"

namespace devhost {

void StatusCounts::count(int status) {
    std::lock_guard<std::mutex> lock(mutex_);
    ++counts_[status];
}

std::map<int, std::uint64_t> StatusCounts::counts() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return counts_;
}

}  // namespace devhost
