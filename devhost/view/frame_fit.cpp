/*
 * Builds one screen of the live view from device blocks. fit_frame() tries the values in aligned
 * columns, then packed, then packed with a row cap for each device from shared_rows(), and gives
 * the rows still free to the other lines by rank. Only then is the frame put together in display
 * order, and each line made printable and clipped. Title and headers are counted before anything
 * else.
 */
#include "devhost/view/frame_fit.h"

#include <algorithm>
#include <cstddef>
#include <set>

#include "devhost/view/cell_layout.h"
#include "devhost/view/display_width.h"

namespace devhost {

namespace {

// `rows` shared out: each device as many as it needs while they last, none
// more than the others until the others have what they need.
std::vector<std::size_t> shared_rows(const std::vector<std::size_t>& needs, std::size_t rows) {
    // Each pass splits the rows left evenly among devices still short, and what a small device
    // does not need goes to the next pass. Needs {1, 5, 5} with 8 rows: a share of 2 gives {1, 2,
    // 2}, a share of 1 gives {1, 3, 3}, and the last row goes to the first one still short, {1, 4,
    // 3}.
    std::vector<std::size_t> caps(needs.size(), 0);
    for (;;) {
        std::size_t open = 0;
        for (std::size_t i = 0; i < needs.size(); ++i) open += caps[i] < needs[i] ? 1 : 0;
        if (open == 0 || rows == 0) return caps;
        // At least 1, since rows / open is 0 once fewer rows than open devices are left and the
        // loop would then never end.
        const std::size_t share = std::max<std::size_t>(1, rows / open);
        for (std::size_t i = 0; i < needs.size() && rows > 0; ++i) {
            const std::size_t give = std::min({share, needs[i] - caps[i], rows});
            caps[i] += give;
            rows -= give;
        }
    }
}

// Counts one header for each device plus its value rows; the title is not in it, as the budget
// already leaves that out.
std::size_t frame_rows(const std::vector<std::vector<std::string>>& values) {
    std::size_t n = 0;
    for (const auto& v : values) n += 1 + v.size();
    return n;
}

}  // namespace

std::vector<std::string> fit_frame(const std::string& title, const std::vector<DeviceBlock>& blocks,
                                   int width, int rows) {
    const std::size_t n = blocks.size();
    std::vector<std::vector<std::string>> values(n);
    std::vector<std::vector<bool>> shown(n);
    for (std::size_t i = 0; i < n; ++i) {
        values[i] = column_rows(blocks[i].cells, width);
        shown[i].assign(blocks[i].lines.size(), rows <= 0);
    }
    if (rows > 0) {
        const auto budget = static_cast<std::size_t>(rows - 1);
        // The first rank's lines (a failing device's error, the alarms)
        // come before the values.
        std::size_t first_rank = 0;
        for (const DeviceBlock& b : blocks) {
            for (const BlockLine& l : b.lines) first_rank += l.rank <= 1 ? 1 : 0;
        }
        if (frame_rows(values) + first_rank > budget) {
            for (std::size_t i = 0; i < n; ++i) values[i] = packed_rows(blocks[i].cells, width);
        }
        if (frame_rows(values) + first_rank > budget) {
            std::vector<std::size_t> needs(n);
            for (std::size_t i = 0; i < n; ++i) needs[i] = values[i].size();
            // The sizes are unsigned, so each subtraction here is guarded against wrapping below
            // zero. With 10 rows, 2 devices and 1 first-rank line, the budget is 9, spare is 7 and
            // the values share 6.
            const std::size_t spare = budget > n ? budget - n : 0;
            const std::vector<std::size_t> caps =
                shared_rows(needs, spare - std::min(spare, first_rank));
            for (std::size_t i = 0; i < n; ++i) {
                // A cap of 0 leaves the device no value rows, not even a count.
                values[i] = packed_rows(blocks[i].cells, width, caps[i]);
            }
        }
        std::size_t left = budget - std::min(budget, frame_rows(values));
        std::set<int> ranks;
        for (const DeviceBlock& b : blocks) {
            for (const BlockLine& l : b.lines) ranks.insert(l.rank);
        }
        // The set runs in ascending order, so one rank is served across all devices before the
        // next gets a row; within a rank, earlier devices come first.
        for (const int rank : ranks) {
            for (std::size_t i = 0; i < n; ++i) {
                for (std::size_t j = 0; j < blocks[i].lines.size() && left > 0; ++j) {
                    if (blocks[i].lines[j].rank != rank) continue;
                    shown[i][j] = true;
                    --left;
                }
            }
        }
    }

    std::vector<std::string> frame{title};
    std::vector<std::size_t> header_at(n);
    for (std::size_t i = 0; i < n; ++i) {
        const DeviceBlock& b = blocks[i];
        // Remembered so that the cut below can count the devices whose header falls off.
        header_at[i] = frame.size();
        frame.push_back(b.header);
        for (std::size_t j = 0; j < b.lines.size(); ++j) {
            if (shown[i][j] && !b.lines[j].after_values) frame.push_back(b.lines[j].text);
        }
        frame.insert(frame.end(), values[i].begin(), values[i].end());
        for (std::size_t j = 0; j < b.lines.size(); ++j) {
            if (shown[i][j] && b.lines[j].after_values) frame.push_back(b.lines[j].text);
        }
    }
    // With 4 rows and 5 devices the headers sit at 1 to 5 and `last` is 3: the title and two
    // headers stay and the final row reports 3 hidden. With a single row even the title gives way
    // to that count.
    if (rows > 0 && frame.size() > static_cast<std::size_t>(rows)) {
        // More devices than rows: the last row says how many are not shown.
        const auto last = static_cast<std::size_t>(rows - 1);
        const auto hidden = static_cast<std::size_t>(std::count_if(
            header_at.begin(), header_at.end(), [&](std::size_t at) { return at >= last; }));
        frame.resize(last);
        frame.push_back("+" + std::to_string(hidden) +
                        " devices not shown: a taller terminal shows them");
    }
    // Title, headers and other lines are first measured here. Value rows keep the width they were
    // laid out for, since whatever printable() replaces had counted as one column, just as '?'
    // does.
    for (std::string& line : frame) line = clip_to_width(printable(line), width);
    return frame;
}

}  // namespace devhost
