// A long line of advice broken at its spaces into lines of a terminal's
// width, so that what it says to do is not cut off at the right edge.
#pragma once

#include <string>
#include <vector>

namespace devhost {

// `text` in lines of at most `width` columns: the first with the text's own
// leading spaces, each after it starting with `indent`. A word wider than a
// line is a line of its own, cut when drawn.
std::vector<std::string> wrapped_lines(const std::string& text, int width,
                                       const std::string& indent);

}  // namespace devhost
