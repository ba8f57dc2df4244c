/*
 * Joins header fields into one line and drops whole fields by rank until it fits.
 */
#include "devhost/view/header_fields.h"

#include <algorithm>

#include "devhost/view/display_width.h"

namespace devhost {

namespace {

std::string joined(const std::vector<HeaderField>& fields) {
    std::string line;
    for (const HeaderField& f : fields) {
        if (f.text.empty()) continue;
        if (!line.empty()) line += "  ";
        line += f.text;
    }
    return line;
}

}  // namespace

std::string fitted_fields(const std::vector<HeaderField>& fields, int width) {
    std::vector<HeaderField> kept = fields;
    std::string line = joined(kept);
    while (display_width(line) > width) {
        int highest = 0;
        for (const HeaderField& f : kept) highest = std::max(highest, f.rank);
        // Only fields of rank 0 or below are left, and those are never dropped; the final clip
        // shortens them instead.
        if (highest == 0) break;
        const auto last = std::find_if(kept.rbegin(), kept.rend(),
                                       [&](const HeaderField& f) { return f.rank == highest; });
        // A reverse iterator's base() points one past its element, hence the next(). Ranks 0, 2,
        // 1, 2 lose the fourth field, then the second, then the third.
        kept.erase(std::next(last).base());
        line = joined(kept);
    }
    return clip_to_width(line, width);
}

}  // namespace devhost
