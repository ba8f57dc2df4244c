// Numbers read out of a device's snapshot text (a flat JSON object, its
// names \u-escaped) without building a JSON value of the rest: a day of
// history thinned reads one or three of the sixty-odd members of 86,400
// snapshots, and the history's summary every number of each record once.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace devhost {

// The members named, in that order, none where a member is missing or no
// number; nothing at all when the text is not a flat object (the caller
// parses it whole).
std::optional<std::vector<std::optional<double>>> snapshot_numbers(
    std::string_view text, const std::vector<std::string>& names);

// Every member that is a number (true, false and null are none), its name
// unescaped, in the text's order; nothing when the text is not a flat
// object.
std::optional<std::vector<std::pair<std::string, double>>> snapshot_number_members(
    std::string_view text);

}  // namespace devhost
