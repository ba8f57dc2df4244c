// What the live view writes to draw a frame, by what its output can do: a
// terminal that takes escape codes gets the frame drawn in place over the
// one before; a dumb one (TERM=dumb or none), a file or a pipe plain lines.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace devhost {

enum class ScreenKind {
    Full,   // a terminal with a cursor to move
    Plain,  // a terminal without: TERM unset, empty or "dumb"
    File,   // not a terminal
};

ScreenKind screen_kind(bool terminal, const char* term);

struct ScreenSize {
    int rows = 0;
    int columns = 0;
};

// The terminal's size (TIOCGWINSZ); none when `fd` is no terminal or the
// terminal does not know its size.
std::optional<ScreenSize> terminal_size(int fd);

// The bytes that turn the screen into `frame`, its lines from the top: each
// line rewritten where it stands and cleared to its end, the rows below the
// frame cleared once. No line ends in a newline, so a frame of the screen's
// full height never scrolls it; only the first frame clears the whole
// screen, and only the last leaves the cursor on a new line below it.
std::string redraw_text(const std::vector<std::string>& frame, const ScreenSize& screen, bool first,
                        bool last);

// The frame as lines of text, with an empty line after it.
std::string plain_text(const std::vector<std::string>& frame);

}  // namespace devhost
