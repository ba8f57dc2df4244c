#include "devhost/http/client_slots.h"

#include <algorithm>

namespace devhost {

int ClientSlots::unheard_share(int max_clients) {
    return std::min(max_clients, std::max(2, max_clients / 4));
}

ClientSlots::ClientSlots(int max_clients)
    : max_clients_(max_clients), unheard_share_(unheard_share(max_clients)) {}

bool ClientSlots::admit(Id id, const std::function<bool(Id)>& has_sent,
                        std::optional<Id>& evicted) {
    evicted.reset();
    const bool full = unheard() >= unheard_share_ || unheard() + trusted() >= max_clients_;
    if (full) {
        if (unheard_.empty()) return false;
        // Those that have sent nothing go first: a client with the token
        // whose request is on its way is not pushed out by idle ones.
        auto victim =
            std::find_if(unheard_.begin(), unheard_.end(), [&](Id u) { return !has_sent(u); });
        if (victim == unheard_.end()) victim = unheard_.begin();
        evicted = *victim;
        unheard_.erase(victim);
    }
    unheard_.push_back(id);
    return true;
}

void ClientSlots::trust(Id id) {
    const auto at = std::find(unheard_.begin(), unheard_.end(), id);
    if (at == unheard_.end()) return;
    unheard_.erase(at);
    trusted_.insert(id);
}

void ClientSlots::release(Id id) {
    if (trusted_.erase(id) > 0) return;
    unheard_.remove(id);
}

}  // namespace devhost
