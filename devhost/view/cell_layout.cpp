/*
 * Lays text cells out in rows of a terminal's width, measuring in columns through display_width()
 * and clip_to_width(). column_rows() gives each cell the widest one's width so that columns line
 * up. packed_rows() fills rows greedily and, when too many result, trades trailing cells for a
 * count of what is missing.
 */
#include "devhost/view/cell_layout.h"

#include <algorithm>

#include "devhost/view/display_width.h"

namespace devhost {

std::vector<std::string> column_rows(const std::vector<std::string>& cells, int width) {
    std::vector<std::string> rows;
    if (cells.empty()) return rows;
    int widest = 0;
    for (const std::string& c : cells) widest = std::max(widest, display_width(c));
    widest = std::min(widest, width);
    // The gap is added to the width as well because the last column needs none: width 20 with a
    // widest cell of 5 gives (20 + 2) / (5 + 2) = 3 columns, which take 3 * 5 + 2 * 2 = 19.
    const auto columns =
        static_cast<std::size_t>(std::max(1, (width + kCellGap) / (widest + kCellGap)));
    for (std::size_t at = 0; at < cells.size(); at += columns) {
        std::string row;
        const std::size_t end = std::min(cells.size(), at + columns);
        for (std::size_t k = at; k < end; ++k) {
            const std::string cell = clip_to_width(cells[k], widest);
            row += cell;
            // No spaces after a row's last cell: a line ends where its text does.
            if (k + 1 < end) {
                // Padding counts columns, not bytes: "°C" is three bytes but two columns.
                const int pad = widest - display_width(cell) + kCellGap;
                row.append(static_cast<std::size_t>(pad), ' ');
            }
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

namespace {

using Row = std::vector<std::string>;

int row_width(const Row& row) {
    int w = 0;
    for (const std::string& c : row) w += display_width(c);
    return row.empty() ? 0 : w + kCellGap * static_cast<int>(row.size() - 1);
}

std::string joined(const Row& row) {
    std::string text;
    for (const std::string& c : row) {
        if (!text.empty()) text.append(static_cast<std::size_t>(kCellGap), ' ');
        text += c;
    }
    return text;
}

}  // namespace

std::vector<std::string> packed_rows(const std::vector<std::string>& cells, int width,
                                     std::size_t max_rows) {
    std::vector<Row> rows;
    Row row;
    for (const std::string& c : cells) {
        std::string cell = clip_to_width(c, width);
        if (!row.empty() && row_width(row) + kCellGap + display_width(cell) > width) {
            rows.push_back(std::move(row));
            // A moved-from vector's content is unspecified, so it is emptied before it is filled
            // again.
            row.clear();
        }
        row.push_back(std::move(cell));
    }
    if (!row.empty()) rows.push_back(std::move(row));
    if (rows.size() > max_rows && max_rows > 0) {
        rows.resize(max_rows);
        std::size_t shown = 0;
        for (const Row& r : rows) shown += r.size();
        std::size_t left = cells.size() - shown;
        // The count takes the place of as many of the last row's cells as
        // it needs.
        Row& last = rows.back();
        // Appended: "+" + std::to_string() makes GCC 12 at -O3 warn
        // -Wrestrict, falsely.
        const auto more = [&] {
            std::string text = "+";
            text += std::to_string(left);
            text += " more";
            return text;
        };
        // more() is worded anew at each turn because a dropped cell raises the count. With width
        // 20, a last row of three cells of 5 and 3 cells already left out, 19 + 2 + 7 and 12 + 2 +
        // 7 are too wide and 5 + 2 + 7 = 14 fits, so the row ends with "+5 more".
        while (!last.empty() && row_width(last) + kCellGap + display_width(more()) > width) {
            last.pop_back();
            ++left;
        }
        last.push_back(clip_to_width(more(), width));
    } else if (rows.size() > max_rows) {
        // Reached only when max_rows is 0: no row is left to carry a count, so nothing is
        // returned.
        rows.clear();
    }
    std::vector<std::string> lines;
    for (const Row& r : rows) lines.push_back(joined(r));
    return lines;
}

}  // namespace devhost
