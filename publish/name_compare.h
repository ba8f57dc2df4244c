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

// Equality of two names or alarm texts, most of which are 7 to 40 bytes (a
// Chinese character is three): word loads, the last one overlapping, instead
// of a call to memcmp, which a mode-5 cycle would make hundreds of times.
inline bool same_name(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    const std::size_t n = a.size();
    const char* x = a.data();
    const char* y = b.data();
    const auto load8 = [](const char* p) {
        std::uint64_t v;
        std::memcpy(&v, p, 8);
        return v;
    };
    const auto load4 = [](const char* p) {
        std::uint32_t v;
        std::memcpy(&v, p, 4);
        return v;
    };
    if (n >= 8) {
        for (std::size_t i = 0; i + 8 < n; i += 8) {
            if (load8(x + i) != load8(y + i)) return false;
        }
        return load8(x + n - 8) == load8(y + n - 8);
    }
    if (n >= 4) return load4(x) == load4(y) && load4(x + n - 4) == load4(y + n - 4);
    for (std::size_t i = 0; i < n; ++i) {
        if (x[i] != y[i]) return false;
    }
    return true;
}

}  // namespace yd2010
