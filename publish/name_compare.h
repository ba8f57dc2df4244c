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

}  // namespace yd2010
