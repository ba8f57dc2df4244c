#include "devhost/http/client_slots.h"

#include <algorithm>
#include <iterator>

namespace devhost {

int ClientSlots::unheard_share(int max_clients) {
    return std::min(max_clients, std::max(2, max_clients / 4));
}

ClientSlots::ClientSlots(int max_clients)
    : max_clients_(max_clients), unheard_share_(unheard_share(max_clients)) {}

bool ClientSlots::admit(Id id, std::chrono::steady_clock::time_point now,
                        const std::function<Heard(Id)>& heard, std::optional<Id>& evicted) {
    evicted.reset();
    const bool full = unheard() >= unheard_share_ || unheard() + trusted() >= max_clients_;
    if (full) {
        if (unheard_.empty()) return false;
        // Idle ones go first, so that they cannot push out one that has
        // sent part of a request; then slow ones, so that they push out no
        // connection that has just come, its request not come yet (on a
        // loaded machine that can take a while); a new silent one only
        // when there is neither; one whose request is whole and waits to
        // be read only when every one is such. Oldest first in each.
        const auto rank = [&](const Unheard& u) {
            switch (heard(u.id)) {
                case Heard::nothing:
                    return now - u.since >= kSilentGrace ? 0 : 2;
                case Heard::part:
                    return 1;
                case Heard::whole:
                    break;
            }
            return 3;
        };
        auto victim = unheard_.begin();
        int lowest = rank(*victim);
        for (auto at = std::next(victim); at != unheard_.end() && lowest > 0; ++at) {
            if (const int r = rank(*at); r < lowest) {
                lowest = r;
                victim = at;
            }
        }
        evicted = victim->id;
        unheard_.erase(victim);
    }
    unheard_.push_back({id, now});
    return true;
}

void ClientSlots::trust(Id id) {
    const auto at = std::find_if(unheard_.begin(), unheard_.end(),
                                 [&](const Unheard& u) { return u.id == id; });
    if (at == unheard_.end()) return;
    unheard_.erase(at);
    trusted_.insert(id);
}

void ClientSlots::release(Id id) {
    if (trusted_.erase(id) > 0) return;
    unheard_.remove_if([&](const Unheard& u) { return u.id == id; });
}

}  // namespace devhost
