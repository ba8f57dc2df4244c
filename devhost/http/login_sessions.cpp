/*
 * Keeps login sessions in a vector ordered by age: opening appends, checking first drops the
 * expired ones, and closing removes by id. Callers pass the current time in.
 */
#include "devhost/http/login_sessions.h"

#include <sys/random.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "devhost/http/bearer_token.h"

namespace devhost {

// A limit of 0 becomes 1, so that open() never erases from an empty vector.
LoginSessions::LoginSessions(std::chrono::seconds lifetime, std::size_t most)
    : lifetime_(lifetime), most_(std::max<std::size_t>(most, 1)) {}

std::string LoginSessions::open(Clock::time_point now) {
    std::array<unsigned char, 32> bytes{};
    std::size_t got = 0;
    // getrandom may be interrupted or return fewer bytes than asked, so the loop goes on from
    // where it stopped.
    while (got < bytes.size()) {
        const ssize_t n = ::getrandom(bytes.data() + got, bytes.size() - got, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            throw std::runtime_error(std::string("no random bytes for a session: ") +
                                     std::strerror(errno));
        }
        got += static_cast<std::size_t>(n);
    }
    static constexpr char kHex[] = "0123456789abcdef";
    std::string id;
    for (const unsigned char b : bytes) {
        id += kHex[b >> 4];
        id += kHex[b & 0xf];
    }
    // The front is the oldest because new sessions go to the back. Expired ones still count here
    // until holds() drops them.
    if (open_.size() >= most_) open_.erase(open_.begin());
    open_.push_back({id, now + lifetime_});
    return id;
}

bool LoginSessions::holds(std::string_view id, Clock::time_point now) {
    std::erase_if(open_, [now](const Session& s) { return s.until <= now; });
    bool found = false;
    // The comparison stands left of the ||, so a match does not short-circuit the later ones.
    for (const Session& s : open_) found = same_secret(id, s.id) || found;
    return found;
}

void LoginSessions::close(std::string_view id) {
    std::erase_if(open_, [id](const Session& s) { return same_secret(id, s.id); });
}

}  // namespace devhost
