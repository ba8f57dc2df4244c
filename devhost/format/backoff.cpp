#include "devhost/format/backoff.h"

#include <algorithm>

namespace devhost {

Backoff::Backoff(std::chrono::milliseconds first, std::chrono::milliseconds longest)
    : first_(first), longest_(std::max(first, longest)) {}

std::chrono::milliseconds Backoff::next() {
    const auto wait = after(doublings_);
    // Once at the longest (or at zero, which doubling never moves) the count
    // stops, so that it cannot overflow however long the failures last.
    if (wait < longest_ && wait.count() > 0) ++doublings_;
    return wait;
}

std::chrono::milliseconds Backoff::after(int doublings) const {
    auto wait = first_;
    for (int i = 0; i < doublings && wait < longest_; ++i) {
        wait = wait > longest_ / 2 ? longest_ : wait * 2;
    }
    return std::min(wait, longest_);
}

}  // namespace devhost
