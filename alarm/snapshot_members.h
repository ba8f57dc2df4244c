// The snapshot's members as the threshold checks of one cycle read them:
// read once for the cycle's four threshold maps, from jsoncpp or straight
// from the device's numbers, each value's text written once for all of them.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include <json/value.h>

#include "alarm/float_text.h"
#include "alarm/snapshot_numbers.h"
#include "publish/name_compare.h"

namespace yd2010 {

class SnapshotMembers {
public:
    struct Member {
        std::string_view name;  // the snapshot's own key: valid while it is unchanged
        std::uint64_t prefix;   // see name_prefix()
        bool numeric;
        float value;       // numeric members, as a 32-bit float
        std::string text;  // the value's text, once written
    };

    // Reads every member of an object, in jsoncpp's order (std::string's);
    // anything else has no members.
    void read(const Json::Value& snapshot);
    // Reads a device's numbers as the members of its snapshot, which are
    // then its only numeric ones: what else a snapshot holds is no number.
    void read(const SnapshotNumbers& numbers);

    // The member named `name`, searching from `from` on (the list is in
    // order, so a caller going through names in order passes its last place
    // back); null when there is none.
    Member* find(std::string_view name, std::size_t& from);  // inline below: 132 calls a cycle

    // The text of a numeric member's value, written on the first call.
    static const std::string& text(Member& m, FloatTexts& floats);

private:
    std::vector<Member> members_;
    std::vector<int> numbers_in_order_;  // the numbers' indexes by their names, once
};

inline SnapshotMembers::Member* SnapshotMembers::find(std::string_view name, std::size_t& from) {
    const std::uint64_t prefix = name_prefix(name);
    for (; from < members_.size(); ++from) {
        Member& m = members_[from];
        if (m.prefix < prefix) continue;
        if (m.prefix > prefix) return nullptr;
        if (m.name == name) return &m;
        if (m.name.compare(name) < 0) continue;
        return nullptr;
    }
    return nullptr;
}

}  // namespace yd2010
