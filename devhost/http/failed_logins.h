// The bound on guessing the token: a peer address that has given a wrong
// one `most` times within `window` is refused every try (a right one too,
// else the refusal itself would tell a right guess) until the oldest of
// those is `window` old.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <map>
#include <string>

namespace devhost {

class FailedLogins {
public:
    using Clock = std::chrono::steady_clock;

    // `peers`: addresses remembered at once, so that many of them cost
    // bounded memory.
    explicit FailedLogins(int most = 5, std::chrono::seconds window = std::chrono::seconds(60),
                          std::size_t peers = 1024);

    // Whole seconds until `peer` may try again; 0 when it may now.
    int wait_seconds(const std::string& peer, Clock::time_point now);
    void failed(const std::string& peer, Clock::time_point now);

private:
    void forget_old(Clock::time_point now);

    std::size_t most_;
    std::chrono::seconds window_;
    std::size_t peers_;
    std::map<std::string, std::deque<Clock::time_point>> tries_;  // oldest first
};

}  // namespace devhost
