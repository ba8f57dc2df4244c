// A terminal's screen, as the bytes written to it leave it: the few
// escape codes a full-screen program uses (cursor position, clear to the
// end of the line, clear below, clear the screen), text drawn with East
// Asian wide characters taking two columns, as the C library's wcwidth()
// counts them: the test sets a UTF-8 locale (LC_CTYPE) first. What would go
// past the last column or below the last row is noted, not drawn.
#pragma once

#include <algorithm>
#include <cctype>
#include <cwchar>
#include <string>
#include <vector>

class ScreenReplay {
public:
    ScreenReplay(int rows, int columns)
        : rows_(rows), columns_(columns), cells_(rows, std::vector<std::string>(columns)) {}

    void write(const std::string& bytes) {
        for (std::size_t at = 0; at < bytes.size();) {
            const char b = bytes[at];
            if (b == '\033' && at + 1 < bytes.size() && bytes[at + 1] == '[') {
                std::size_t end = at + 2;
                while (
                    end < bytes.size() &&
                    (std::isdigit(static_cast<unsigned char>(bytes[end])) || bytes[end] == ';')) {
                    ++end;
                }
                if (end == bytes.size()) return;
                command(bytes.substr(at + 2, end - at - 2), bytes[end]);
                at = end + 1;
            } else if (b == '\r') {
                column_ = 0, ++at;
            } else if (b == '\n') {
                if (++row_ >= rows_) problems.push_back("a newline scrolled the screen");
                row_ = std::min(row_, rows_ - 1), ++at;
            } else {
                std::size_t n = 1;
                while (at + n < bytes.size() &&
                       (static_cast<unsigned char>(bytes[at + n]) & 0xC0) == 0x80)
                    ++n;
                put(bytes.substr(at, n));
                at += n;
            }
        }
    }

    // The row's text, trailing blanks left out.
    std::string row(int r) const {
        std::string text;
        for (const std::string& c : cells_[r]) text += c.empty() ? " " : c;
        while (!text.empty() && text.back() == ' ') text.pop_back();
        // A wide character's second column is drawn by it.
        std::string out;
        for (std::size_t i = 0; i < text.size(); ++i) {
            if (text[i] != '\x01') out += text[i];
        }
        return out;
    }
    std::string screen() const {
        std::string text;
        for (int r = 0; r < rows_; ++r) text += row(r) + '\n';
        return text;
    }

    std::vector<std::string> problems;  // what went past the screen's edges

private:
    void command(const std::string& args, char final) {
        if (final == 'H') {
            const auto semi = args.find(';');
            const int r = args.empty() ? 1 : std::stoi(args.substr(0, semi));
            const int c = semi == std::string::npos ? 1 : std::stoi(args.substr(semi + 1));
            if (r > rows_ || c > columns_) problems.push_back("the cursor moved off the screen");
            row_ = std::min(r, rows_) - 1, column_ = std::min(c, columns_) - 1;
        } else if (final == 'K') {
            for (int c = column_; c < columns_; ++c) cells_[row_][c].clear();
        } else if (final == 'J' && args.empty()) {
            for (int c = column_; c < columns_; ++c) cells_[row_][c].clear();
            for (int r = row_ + 1; r < rows_; ++r) cells_[r].assign(columns_, "");
        } else if (final == 'J' && args == "2") {
            for (auto& r : cells_) r.assign(columns_, "");
        } else {
            problems.push_back("an escape code the view does not use: " + args + final);
        }
    }

    void put(const std::string& glyph) {
        std::mbstate_t state{};
        wchar_t c = 0;
        const std::size_t n = std::mbrtowc(&c, glyph.data(), glyph.size(), &state);
        const int w = n == glyph.size() ? ::wcwidth(c) : 1;
        if (w < 0) {
            problems.push_back("row " + std::to_string(row_ + 1) +
                               " holds an unprintable character");
            return;
        }
        if (column_ + w > columns_) {
            problems.push_back("row " + std::to_string(row_ + 1) + " is wider than " +
                               std::to_string(columns_) + " columns");
            return;
        }
        cells_[row_][column_] = glyph;
        if (w == 2) cells_[row_][column_ + 1] = "\x01";
        column_ += w;
    }

    int rows_, columns_;
    int row_ = 0, column_ = 0;
    std::vector<std::vector<std::string>> cells_;
};
