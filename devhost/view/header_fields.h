// A line of fields, such as a device's header, made to fit a width: the
// least important fields are left out, rather than the line cut through
// the middle of one.
#pragma once

#include <string>
#include <vector>

namespace devhost {

struct HeaderField {
    std::string text;
    int rank = 0;  // 0: always shown; the highest rank is left out first
};

// The fields in their order, two spaces apart; while the line is wider than
// `width`, the fields of the highest rank left are dropped, the last of
// them first. What is left is clipped to `width`.
std::string fitted_fields(const std::vector<HeaderField>& fields, int width);

}  // namespace devhost
