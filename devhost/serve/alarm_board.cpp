/*
 * Turns each report of an alarm into the change it makes to what is remembered of it, so that a
 * repeated report comes out as no change.
 */
#include "devhost/serve/alarm_board.h"

namespace devhost {

std::size_t AlarmBoard::find(const std::string& id, const std::string& name) {
    if (!slots_.empty()) {
        const std::size_t next = next_slot();
        if (slots_[next].id == id && slots_[next].name == name) return next;
    }
    key_.assign(id);
    if (!name.empty()) key_.append(1, ' ').append(name);
    const auto it = index_.find(key_);
    if (it != index_.end()) return it->second;
    // An alarm gets its slot at its first report, raised or not. Slots are never removed, so the
    // positions kept in the index stay right.
    index_.emplace(key_, slots_.size());
    slots_.push_back(Slot{id, name, key_, false, {}});
    return slots_.size() - 1;
}

AlarmBoard::Update AlarmBoard::set(const std::string& id, const std::string& name, bool raised,
                                   const std::string& text) {
    last_ = find(id, name);
    Slot& slot = slots_[last_];
    if (!raised) {
        if (!slot.standing) return {Change::None, last_};
        slot.standing = false;
        // Without its text a cleared slot holds nothing old for text() to return.
        slot.text.clear();
        return {Change::Cleared, last_};
    }
    if (!slot.standing) {
        slot.standing = true;
        slot.text = text;
        return {Change::Raised, last_};
    }
    if (slot.text == text) return {Change::None, last_};
    slot.text = text;
    return {Change::TextChanged, last_};
}

}  // namespace devhost
