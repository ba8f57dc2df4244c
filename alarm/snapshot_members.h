// The snapshot's members as the threshold checks of one cycle read them:
// read once for the cycle's four threshold maps, from jsoncpp or straight
// from the device's numbers, each value's text written once for all of them.
// Beside the numbers, any other name is looked up in the snapshot itself.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include <json/value.h>

#include "alarm/float_text.h"
#include "meter/snapshot_numbers.h"
#include "meter/name_compare.h"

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
    // Reads a device's numbers as the members of `snapshot` they are, for
    // a snapshot that holds them as they are: built from the numbers' own
    // record, with no host call since. A name that is none of them is
    // looked up in `snapshot` each time it is asked for: a member the host
    // added, or whatever else the snapshot holds.
    void read(const SnapshotNumbers& numbers, const Json::Value& snapshot);

    // The member named `name`, searching from `from` on (the list is in
    // order, so a caller going through names in order passes its last place
    // back); null when there is none. A member of the snapshot that is
    // none of the numbers is valid until the next call.
    Member* find(std::string_view name, std::size_t& from);  // inline below: 132 calls a cycle

    // The text of a numeric member's value, written on the first call.
    static const std::string& text(Member& m, FloatTexts& floats);

private:
    Member* find_in_snapshot(std::string_view name);

    std::vector<Member> members_;
    std::vector<int> numbers_in_order_;  // the numbers' indexes by their names, once
    // Where a name that is none of the numbers is looked up; null when
    // members_ holds every member.
    const Json::Value* snapshot_ = nullptr;
    Member found_;  // the latest member found there
};

inline SnapshotMembers::Member* SnapshotMembers::find(std::string_view name, std::size_t& from) {
    const std::uint64_t prefix = name_prefix(name);
    for (; from < members_.size(); ++from) {
        Member& m = members_[from];
        if (m.prefix < prefix) continue;
        if (m.prefix > prefix) break;
        if (m.name == name) return &m;
        if (m.name.compare(name) < 0) continue;
        break;
    }
    return snapshot_ == nullptr ? nullptr : find_in_snapshot(name);
}

}  // namespace yd2010
