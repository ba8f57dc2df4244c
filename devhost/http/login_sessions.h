// The sessions a login opens: a random id that the browser sends back as
// its cookie, valid for a while. They live in memory only, so a restart of
// devhost logs everyone out.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace devhost {

class LoginSessions {
public:
    using Clock = std::chrono::steady_clock;

    // `most`: sessions kept at once; a login past them ends the oldest.
    explicit LoginSessions(std::chrono::seconds lifetime, std::size_t most = 64);

    // A new session's id: 32 random bytes from the kernel, in hex.
    std::string open(Clock::time_point now);
    // Whether `id` is an open session's; the ones past their time are
    // dropped first. Compared with every session in constant time.
    bool holds(std::string_view id, Clock::time_point now);
    void close(std::string_view id);

    std::size_t size() const { return open_.size(); }
    std::chrono::seconds lifetime() const { return lifetime_; }

private:
    struct Session {
        std::string id;
        Clock::time_point until;
    };
    std::chrono::seconds lifetime_;
    std::size_t most_;
    std::vector<Session> open_;  // oldest first
};

}  // namespace devhost
