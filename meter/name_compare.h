// Comparisons of the short names that alarms and snapshots are keyed by.
#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>

namespace yd2010 {

// jsoncpp keeps an object's members in the order of std::string: bytes
// compared unsigned, then the shorter first. A walk through the members
// beside a list in the same order finds each name with one comparison per
// step, where a lookup per name would search the whole object each time.
// <0, 0 or >0 as the member at `it` comes before, is, or comes after `name`.
template <typename MemberIterator>
int compare_member_name(const MemberIterator& it, std::string_view name) {
    const char* end = nullptr;
    const char* key = it.memberName(&end);
    return std::string_view(key, static_cast<std::size_t>(end - key)).compare(name);
}

// The first eight bytes of a name, zero-padded, as a big-endian number: two
// names whose prefixes differ are in the order of their prefixes, so most
// comparisons need no call to memcmp.
inline std::uint64_t name_prefix(std::string_view name) {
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

}  // namespace yd2010
