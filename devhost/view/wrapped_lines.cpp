/*
 * Fills lines word by word, measuring display columns rather than bytes, and starts a new indented
 * line when the next word would not fit.
 */
#include "devhost/view/wrapped_lines.h"

#include <algorithm>

#include "devhost/view/display_width.h"

namespace devhost {

std::vector<std::string> wrapped_lines(const std::string& text, int width,
                                       const std::string& indent) {
    std::vector<std::string> lines;
    // The text's own indent stays, as the first line's.
    std::size_t at = std::min(text.find_first_not_of(' '), text.size());
    std::string line = text.substr(0, at);
    const std::size_t first_indent = at;
    while (at < text.size()) {
        const std::size_t space = text.find(' ', at);
        const std::size_t end = space == std::string::npos ? text.size() : space;
        const std::string word = text.substr(at, end - at);
        at = end + 1;
        // Several spaces in a row shrink to one.
        if (word.empty()) continue;
        // A line with nothing but its indent takes the next word however wide, so no blank line is
        // pushed before it.
        const bool starts = lines.empty() ? line.size() == first_indent : line == indent;
        const std::string longer = starts ? line + word : line + ' ' + word;
        if (starts || display_width(longer) <= width) {
            line = longer;
            continue;
        }
        lines.push_back(line);
        line = indent + word;
    }
    // Text that is empty or all spaces gives no lines.
    if (line.size() > (lines.empty() ? first_indent : indent.size())) lines.push_back(line);
    return lines;
}

}  // namespace devhost
