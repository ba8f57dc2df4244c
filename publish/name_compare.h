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

// Equality of two names, most of which are 8 to 16 bytes (a Chinese
// character is three): two overlapping word loads instead of a call to
// memcmp, which a mode-5 cycle would make hundreds of times.
inline bool same_name(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    const std::size_t n = a.size();
    if (n >= 8 && n <= 16) {
        std::uint64_t a1, a2, b1, b2;
        std::memcpy(&a1, a.data(), 8);
        std::memcpy(&b1, b.data(), 8);
        std::memcpy(&a2, a.data() + n - 8, 8);
        std::memcpy(&b2, b.data() + n - 8, 8);
        return a1 == b1 && a2 == b2;
    }
    return n == 0 || std::memcmp(a.data(), b.data(), n) == 0;
}

}  // namespace yd2010
