/*
 * Decides what kind of output there is, asks a terminal for its size, and builds a frame's bytes
 * as one string for the caller to write.
 */
#include "devhost/view/screen_text.h"

#include <sys/ioctl.h>

#include <cstring>

#include "devhost/view/display_width.h"

namespace devhost {

ScreenKind screen_kind(bool terminal, const char* term) {
    if (!terminal) return ScreenKind::File;
    if (term == nullptr || *term == '\0' || std::strcmp(term, "dumb") == 0)
        return ScreenKind::Plain;
    return ScreenKind::Full;
}

std::optional<ScreenSize> terminal_size(int fd) {
    winsize w{};
    // A zero row or column count is treated like a failed call, so the caller picks a size itself.
    if (::ioctl(fd, TIOCGWINSZ, &w) != 0 || w.ws_row == 0 || w.ws_col == 0) return std::nullopt;
    return ScreenSize{w.ws_row, w.ws_col};
}

namespace {

std::string cursor_to(std::size_t row) { return "\033[" + std::to_string(row) + ";1H"; }

}  // namespace

std::string redraw_text(const std::vector<std::string>& frame, const ScreenSize& screen, bool first,
                        bool last) {
    std::string out = first ? "\033[H\033[2J" : "";
    for (std::size_t i = 0; i < frame.size(); ++i) {
        out += cursor_to(i + 1);
        out += frame[i];
        // At the last column the cursor stays on the line's last character,
        // which ESC[K would clear: a full line has nothing to clear anyway.
        if (display_width(frame[i]) < screen.columns) out += "\033[K";
    }
    // Only a frame shorter than the screen has rows below it to clear. With 24 lines on 24 rows, a
    // move to row 25 would stop at row 24, and ESC[J would erase the last line.
    if (frame.size() < static_cast<std::size_t>(screen.rows)) {
        out += cursor_to(frame.size() + 1) + "\033[J";
    } else if (last) {
        out += "\r\n";
    }
    return out;
}

std::string plain_text(const std::vector<std::string>& frame) {
    std::string out;
    for (const std::string& line : frame) out += line + '\n';
    return out + '\n';
}

}  // namespace devhost
