// A few numbers read out of a device's snapshot text (a flat JSON object,
// its names \u-escaped) without parsing the rest: a day of history thinned
// reads one or three of the sixty-odd members of 86,400 snapshots.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace devhost {

// The members named, in that order, none where a member is missing or no
// number; nothing at all when the text is not a flat object (the caller
// parses it whole).
std::optional<std::vector<std::optional<double>>> snapshot_numbers(
    std::string_view text, const std::vector<std::string>& names);

}  // namespace devhost
