// Who holds the web server's client slots. A connection is unheard until
// its first request arrives whole and carries the token (any request, when
// no token is asked); only then is it trusted. Unheard connections share a
// small part of the slots, and a newcomer pushes one of them out rather
// than being turned away: clients that connect and never send, send
// too slowly or send without the token can hold no slot for long and lock
// out no client that has the token. The rest of the slots are kept for
// trusted connections; a newcomer is turned away only when those hold
// every slot. A connection whose request has come whole is read on the
// loop's next turn, and so goes last: it may be the very client with the
// token, its request come a moment after its connection.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <list>
#include <optional>
#include <set>

namespace devhost {

class ClientSlots {
public:
    using Id = std::uint64_t;

    explicit ClientSlots(int max_clients);

    // The slots unheard connections may hold at once: a quarter of all,
    // and at least two (or the one there is).
    static int unheard_share(int max_clients);

    // How long a new connection may stay silent before it is the first to
    // be pushed out: a client's request comes with its connection.
    static constexpr std::chrono::milliseconds kSilentGrace{250};

    // What has come of an unheard connection's first request.
    enum class Heard {
        nothing,
        part,   // sent slowly, or a body on the way
        whole,  // its header, not read yet
    };

    // Room for the new connection `id`, unheard since `now`: false when
    // trusted ones hold every slot. `evicted` is then set to the unheard
    // connection that must be closed first to make room: the oldest of
    // those that have sent nothing (`heard`) for kSilentGrace, else the
    // oldest of those sending slowly, else the oldest of those silent since
    // they came, else the oldest whose request has come whole.
    bool admit(Id id, std::chrono::steady_clock::time_point now,
               const std::function<Heard(Id)>& heard, std::optional<Id>& evicted);
    // Its first request carried the token.
    void trust(Id id);
    // Closed, whichever it was.
    void release(Id id);

    int unheard() const { return static_cast<int>(unheard_.size()); }
    int trusted() const { return static_cast<int>(trusted_.size()); }

private:
    int max_clients_;
    int unheard_share_;
    struct Unheard {
        Id id;
        std::chrono::steady_clock::time_point since;
    };
    std::list<Unheard> unheard_;  // oldest first
    std::set<Id> trusted_;
};

}  // namespace devhost
