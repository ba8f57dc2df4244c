#include "devhost/http/failed_logins.h"

#include <algorithm>
#include <iterator>

namespace devhost {

FailedLogins::FailedLogins(int most, std::chrono::seconds window, std::size_t peers)
    : most_(static_cast<std::size_t>(std::max(most, 1))), window_(window), peers_(peers) {}

void FailedLogins::forget_old(Clock::time_point now) {
    for (auto it = tries_.begin(); it != tries_.end();) {
        auto& times = it->second;
        while (!times.empty() && times.front() + window_ <= now) times.pop_front();
        it = times.empty() ? tries_.erase(it) : std::next(it);
    }
}

int FailedLogins::wait_seconds(const std::string& peer, Clock::time_point now) {
    const auto it = tries_.find(peer);
    if (it == tries_.end()) return 0;
    auto& times = it->second;
    while (!times.empty() && times.front() + window_ <= now) times.pop_front();
    if (times.size() < most_) return 0;
    const auto left = times[times.size() - most_] + window_ - now;
    // Rounded up: a client that waits as told is not refused again.
    return static_cast<int>(std::chrono::ceil<std::chrono::seconds>(left).count());
}

void FailedLogins::failed(const std::string& peer, Clock::time_point now) {
    if (tries_.size() >= peers_ && tries_.count(peer) == 0) {
        forget_old(now);
        // Still full: someone has many addresses; the one that comes
        // first in order is forgotten rather than every newcomer.
        if (tries_.size() >= peers_) tries_.erase(tries_.begin());
    }
    auto& times = tries_[peer];
    times.push_back(now);
    while (times.size() > most_) times.pop_front();
}

}  // namespace devhost
