#include "alarm/snapshot_members.h"

#include "publish/name_compare.h"

#include <cstring>

namespace yd2010 {

std::uint64_t name_prefix(std::string_view name) {
    std::uint64_t prefix = 0;
    if (name.size() >= 8) {
        // Most names (a Chinese character is three bytes): one load.
        std::memcpy(&prefix, name.data(), 8);
        if constexpr (__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__) prefix = __builtin_bswap64(prefix);
        return prefix;
    }
    for (std::size_t i = 0; i < 8; ++i) {
        prefix = (prefix << 8) | (i < name.size() ? static_cast<unsigned char>(name[i]) : 0U);
    }
    return prefix;
}

void SnapshotMembers::read(const Json::Value& snapshot) {
    members_.clear();
    if (snapshot.type() != Json::objectValue) return;
    for (auto it = snapshot.begin(), end = snapshot.end(); it != end; ++it) {
        const char* key_end = nullptr;
        const char* key = it.memberName(&key_end);
        Member& m = members_.emplace_back();
        m.name = std::string_view(key, static_cast<std::size_t>(key_end - key));
        m.prefix = name_prefix(m.name);
        m.numeric = it->isNumeric();
        m.value = m.numeric ? it->asFloat() : 0.0F;
    }
}

SnapshotMembers::Member* SnapshotMembers::find(std::string_view name, std::size_t& from) {
    const std::uint64_t prefix = name_prefix(name);
    for (; from < members_.size(); ++from) {
        Member& m = members_[from];
        if (m.prefix < prefix) continue;
        if (m.prefix > prefix) return nullptr;
        if (same_name(m.name, name)) return &m;
        if (m.name.compare(name) < 0) continue;
        return nullptr;
    }
    return nullptr;
}

const std::string& SnapshotMembers::text(Member& m, FloatTexts& floats) {
    if (m.text.empty()) floats.append(m.text, m.value);
    return m.text;
}

}  // namespace yd2010
