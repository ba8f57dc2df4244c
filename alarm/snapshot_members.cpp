/*
 * Lays a cycle's measurements out as a flat list in name order, with a float value and a text made
 * on demand. The list comes either from the snapshot's own members or from the device's numbers;
 * in the second case find_in_snapshot() looks up other names in the snapshot, whose address is
 * kept, so it must outlive those searches.
 */
#include "alarm/snapshot_members.h"

#include <algorithm>

namespace yd2010 {

void SnapshotMembers::read(const Json::Value& snapshot) {
    snapshot_ = nullptr;
    // Resized, not rebuilt: the members' texts keep their buffers.
    members_.resize(snapshot.type() == Json::objectValue ? snapshot.size() : 0);
    if (members_.empty()) return;
    std::size_t i = 0;
    for (auto it = snapshot.begin(), end = snapshot.end(); it != end; ++it, ++i) {
        const char* key_end = nullptr;
        const char* key = it.memberName(&key_end);
        Member& m = members_[i];
        // Empty marks the text as not yet written for this cycle's value; text() relies on it.
        m.text.clear();
        m.name = std::string_view(key, static_cast<std::size_t>(key_end - key));
        m.prefix = name_prefix(m.name);
        m.numeric = it->isNumeric();
        m.value = m.numeric ? it->asFloat() : 0.0F;
    }
}

void SnapshotMembers::read(const SnapshotNumbers& numbers, const Json::Value& snapshot) {
    snapshot_ = &snapshot;
    // The order is sorted again only when the count changes, so the same count must mean the same
    // names at the same indexes.
    if (numbers_in_order_.size() != static_cast<std::size_t>(numbers.count())) {
        numbers_in_order_.resize(static_cast<std::size_t>(numbers.count()));
        for (std::size_t i = 0; i < numbers_in_order_.size(); ++i)
            numbers_in_order_[i] = static_cast<int>(i);
        std::sort(numbers_in_order_.begin(), numbers_in_order_.end(),
                  [&numbers](int a, int b) { return numbers.name(a) < numbers.name(b); });
    }
    members_.resize(numbers_in_order_.size());
    for (std::size_t i = 0; i < members_.size(); ++i) {
        const int index = numbers_in_order_[i];
        Member& m = members_[i];
        m.text.clear();
        m.name = numbers.name(index);
        m.prefix = name_prefix(m.name);
        m.numeric = true;
        m.value = static_cast<float>(numbers.at(index));
    }
}

// As jsoncpp's isMember finds it, adding nothing; an object's members
// only, as read() takes them.
SnapshotMembers::Member* SnapshotMembers::find_in_snapshot(std::string_view name) {
    if (snapshot_->type() != Json::objectValue) return nullptr;
    const Json::Value* member = snapshot_->find(name.data(), name.data() + name.size());
    if (member == nullptr) return nullptr;
    // One member serves all searches: the next successful one overwrites what an earlier pointer
    // shows.
    found_.text.clear();
    found_.name = name;
    found_.prefix = name_prefix(name);
    found_.numeric = member->isNumeric();
    found_.value = found_.numeric ? member->asFloat() : 0.0F;
    return &found_;
}

const std::string& SnapshotMembers::text(Member& m, FloatTexts& floats) {
    if (m.text.empty()) floats.append(m.text, m.value);
    return m.text;
}

}  // namespace yd2010
