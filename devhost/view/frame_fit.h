// A frame of the live view from its devices' blocks, fitted to the screen:
// every line within its width, the whole within its rows. Each device's
// header is shown; its values in aligned columns when every device's fit,
// packed when only so they do, cut (the last row saying how many are not
// shown) when not even then; its other lines as the rows left allow, the
// most important first.
#pragma once

#include <string>
#include <vector>

namespace devhost {

struct BlockLine {
    std::string text;
    int rank = 1;              // 1 first: a failing device's error, its alarms
    bool after_values = true;  // below the values; false: between header and values
};

struct DeviceBlock {
    std::string header;
    std::vector<std::string> cells;  // its readings, as cell_text() writes them
    std::vector<BlockLine> lines;
};

// `rows` 0: no bound, for a frame that scrolls or goes to a file. Every
// line is made printable (display_width.h).
std::vector<std::string> fit_frame(const std::string& title, const std::vector<DeviceBlock>& blocks,
                                   int width, int rows);

}  // namespace devhost
