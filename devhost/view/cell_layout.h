// Cells (a value with its name and unit) in rows of a given width in
// columns, counted as a terminal draws them (display_width.h).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace devhost {

// Two columns between cells.
inline constexpr int kCellGap = 2;

// Aligned: every column as wide as the widest cell, as many columns as
// `width` takes (one at least; a wider cell is clipped), filled row by row.
std::vector<std::string> column_rows(const std::vector<std::string>& cells, int width);

// Packed: each cell at its own width, as many to a row as fit, in fewer
// rows than aligned columns take. Rows beyond `max_rows` are left out, the
// last row shown ending with how many cells were ("+3 more").
std::vector<std::string> packed_rows(const std::vector<std::string>& cells, int width,
                                     std::size_t max_rows = static_cast<std::size_t>(-1));

}  // namespace devhost
