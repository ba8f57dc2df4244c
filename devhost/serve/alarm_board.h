// The alarms standing on one device, kept from its reports. A device in
// mode 5 reports every threshold of every signal each cycle, raised or not,
// and always in the same order: the next report's place is guessed from the
// last one (the first again after the last), and only a wrong guess builds
// the alarm's key and searches.
#pragma once

#include <cstddef>
#include <string>
#include <unordered_map>
#include <vector>

namespace devhost {

class AlarmBoard {
public:
    enum class Change { None, Raised, Cleared, TextChanged };
    struct Update {
        Change change;
        std::size_t slot;  // the alarm's place, for key() and text()
    };

    // The alarm of `id` and `name` stands with `text`, or does not stand. Its
    // key is "<id> <name>", or `id` alone when there is no name.
    Update set(const std::string& id, const std::string& name, bool raised,
               const std::string& text);

    // True, and moved on to it, when the report is about the alarm after the
    // last one and changes nothing: what almost every report of a cycle is.
    bool unchanged(const std::string& id, const std::string& name, bool raised,
                   const std::string& text) {
        if (slots_.empty()) return false;
        const std::size_t next = next_slot();
        const Slot& s = slots_[next];
        if (s.standing != raised || s.id != id || s.name != name || (raised && s.text != text)) {
            return false;
        }
        last_ = next;
        return true;
    }

    const std::string& key(std::size_t slot) const { return slots_[slot].key; }
    const std::string& text(std::size_t slot) const { return slots_[slot].text; }

private:
    struct Slot {
        std::string id;
        std::string name;
        std::string key;
        bool standing = false;
        std::string text;
    };
    std::size_t find(const std::string& id, const std::string& name);
    // The slot after the last one; after the last slot the first, since the
    // next cycle reports the same alarms in the same order again.
    std::size_t next_slot() const { return last_ + 1 < slots_.size() ? last_ + 1 : 0; }

    std::vector<Slot> slots_;  // in the order the alarms were first reported
    std::unordered_map<std::string, std::size_t> index_;  // by key
    std::size_t last_ = 0;
    std::string key_;  // a buffer that keeps its capacity
};

}  // namespace devhost
