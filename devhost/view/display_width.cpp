/*
 * Measures, clips and cleans UTF-8 text by terminal columns. display_width(), clip_to_width() and
 * printable() walk the bytes in the same way: decode() gives one code point and its length, and a
 * byte it refuses counts as one column and is stepped over alone, so the walk moves on even
 * through malformed text. Widths come from two range tables searched by in().
 */
#include "devhost/view/display_width.h"

#include <cstddef>

namespace devhost {

namespace {

// Both ends belong to the range.
struct Range {
    char32_t first, last;
};

// Unicode's East Asian Wide and Fullwidth blocks, as terminals draw them.
constexpr Range kWide[] = {
    {0x1100, 0x115F},   {0x231A, 0x231B},   {0x2329, 0x232A},   {0x23E9, 0x23EC},
    {0x23F0, 0x23F0},   {0x23F3, 0x23F3},   {0x25FD, 0x25FE},   {0x2614, 0x2615},
    {0x2648, 0x2653},   {0x267F, 0x267F},   {0x2693, 0x2693},   {0x26A1, 0x26A1},
    {0x26AA, 0x26AB},   {0x26BD, 0x26BE},   {0x26C4, 0x26C5},   {0x26CE, 0x26CE},
    {0x26D4, 0x26D4},   {0x26EA, 0x26EA},   {0x26F2, 0x26F3},   {0x26F5, 0x26F5},
    {0x26FA, 0x26FA},   {0x26FD, 0x26FD},   {0x2705, 0x2705},   {0x270A, 0x270B},
    {0x2728, 0x2728},   {0x274C, 0x274C},   {0x274E, 0x274E},   {0x2753, 0x2755},
    {0x2757, 0x2757},   {0x2795, 0x2797},   {0x27B0, 0x27B0},   {0x27BF, 0x27BF},
    {0x2B1B, 0x2B1C},   {0x2B50, 0x2B50},   {0x2B55, 0x2B55},   {0x2E80, 0x303E},
    {0x3041, 0x33FF},   {0x3400, 0x4DBF},   {0x4E00, 0x9FFF},   {0xA000, 0xA4CF},
    {0xA960, 0xA97F},   {0xAC00, 0xD7A3},   {0xF900, 0xFAFF},   {0xFE10, 0xFE19},
    {0xFE30, 0xFE6F},   {0xFF00, 0xFF60},   {0xFFE0, 0xFFE6},   {0x16FE0, 0x16FE4},
    {0x17000, 0x18CFF}, {0x1B000, 0x1B2FF}, {0x1F004, 0x1F004}, {0x1F0CF, 0x1F0CF},
    {0x1F18E, 0x1F18E}, {0x1F191, 0x1F19A}, {0x1F200, 0x1F202}, {0x1F210, 0x1F23B},
    {0x1F240, 0x1F248}, {0x1F250, 0x1F251}, {0x1F260, 0x1F265}, {0x1F300, 0x1F64F},
    {0x1F680, 0x1F6FF}, {0x1F7E0, 0x1F7EB}, {0x1F900, 0x1F9FF}, {0x1FA70, 0x1FAFF},
    {0x20000, 0x2FFFD}, {0x30000, 0x3FFFD},
};

// Marks drawn over the character before them, and the zero-width spaces.
constexpr Range kZero[] = {
    {0x0300, 0x036F}, {0x0483, 0x0489}, {0x0591, 0x05BD}, {0x0610, 0x061A}, {0x064B, 0x065F},
    {0x200B, 0x200F}, {0x2028, 0x202E}, {0x2060, 0x2064}, {0x20D0, 0x20FF}, {0x302A, 0x302D},
    {0x3099, 0x309A}, {0xFE00, 0xFE0F}, {0xFE20, 0xFE2F}, {0xFEFF, 0xFEFF},
};

// Binary search over the half-open span [low, high). It relies on the table being sorted with no
// overlaps, so a new range has to go in at its place, not at the end.
template <std::size_t N>
bool in(const Range (&table)[N], char32_t c) {
    std::size_t low = 0, high = N;
    while (low < high) {
        const std::size_t mid = (low + high) / 2;
        if (c < table[mid].first) {
            high = mid;
        } else if (c > table[mid].last) {
            low = mid + 1;
        } else {
            return true;
        }
    }
    return false;
}

// The code point at `at` and its length in bytes; length 0 for a byte
// that does not start a well-formed sequence.
struct Decoded {
    char32_t c;
    std::size_t length;
};

// The first byte gives the length n, its own payload bits and the least code point that needs n
// bytes; each following byte adds six bits. E2 82 AC starts with 2, becomes 2 * 64 + 2 = 130, then
// 130 * 64 + 44 = 8364, which is U+20AC. C0 80 would decode to 0, below its least of 0x80, and is
// refused. `at` must lie inside `s`.
Decoded decode(std::string_view s, std::size_t at) {
    const auto b = static_cast<unsigned char>(s[at]);
    if (b < 0x80) return {b, 1};
    std::size_t n = 0;
    char32_t c = 0;
    char32_t least = 0;
    if ((b & 0xE0) == 0xC0) {
        n = 2, c = b & 0x1F, least = 0x80;
    } else if ((b & 0xF0) == 0xE0) {
        n = 3, c = b & 0x0F, least = 0x800;
    } else if ((b & 0xF8) == 0xF0) {
        n = 4, c = b & 0x07, least = 0x10000;
    } else {
        return {0, 0};
    }
    // A sequence cut off by the end of the text is refused before the loop reads past it.
    if (at + n > s.size()) return {0, 0};
    for (std::size_t k = 1; k < n; ++k) {
        const auto next = static_cast<unsigned char>(s[at + k]);
        if ((next & 0xC0) != 0x80) return {0, 0};
        c = (c << 6) | (next & 0x3F);
    }
    // Overlong forms, surrogates and beyond U+10FFFF are not UTF-8.
    if (c < least || (c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) return {0, 0};
    return {c, n};
}

}  // namespace

int code_point_width(char32_t c) {
    // The zero-width table must be asked first: some of its marks, such as U+302A and U+3099, also
    // lie inside ranges of kWide and would otherwise count as two.
    if (in(kZero, c)) return 0;
    return in(kWide, c) ? 2 : 1;
}

int display_width(std::string_view utf8) {
    int width = 0;
    for (std::size_t at = 0; at < utf8.size();) {
        const Decoded d = decode(utf8, at);
        width += d.length == 0 ? 1 : code_point_width(d.c);
        at += d.length == 0 ? 1 : d.length;
    }
    return width;
}

std::string clip_to_width(std::string_view utf8, int columns) {
    int width = 0;
    std::size_t at = 0;
    while (at < utf8.size()) {
        const Decoded d = decode(utf8, at);
        const int w = d.length == 0 ? 1 : code_point_width(d.c);
        // A two-column character that would straddle the limit is left out whole, so the result
        // can be one column short: two such characters clipped to 3 columns leave one, 2 wide.
        // Marks of width 0 pass even at the limit, so an accent stays with its letter.
        if (width + w > columns) break;
        width += w;
        at += d.length == 0 ? 1 : d.length;
    }
    return std::string(utf8.substr(0, at));
}

std::string printable(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        const Decoded d = decode(text, at);
        const bool control = d.length == 0 || d.c < 0x20 || (d.c >= 0x7F && d.c <= 0x9F);
        if (control) {
            out += '?';
            at += d.length == 0 ? 1 : d.length;
        } else {
            out.append(text.substr(at, d.length));
            at += d.length;
        }
    }
    return out;
}

}  // namespace devhost
