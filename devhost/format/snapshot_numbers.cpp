/*
 * Scans the text once from left to right, with one position, at, handed by reference from helper
 * to helper and left just past what they have read. each_number() drives the scan and passes names
 * and numbers to a callback; the two public functions differ in what their callback stores. A
 * nested object or array, or text that breaks off, ends the scan with false, and whatever was
 * collected by then is dropped.
 */
#include "devhost/format/snapshot_numbers.h"

#include <charconv>
#include <functional>

namespace devhost {

namespace {

// The lead byte tells the length, every later byte carries six bits: U+00E9 becomes C3 A9, U+20AC
// becomes E2 82 AC.
void put_utf8(unsigned cp, std::string& out) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// from_chars stops at the first character that is no hex digit, so the end pointer must be checked
// too: 12g4 parses as 0x12 but is refused.
bool hex4(std::string_view t, std::size_t at, unsigned& v) {
    if (at + 4 > t.size()) return false;
    const auto r = std::from_chars(t.data() + at, t.data() + at + 4, v, 16);
    return r.ec == std::errc() && r.ptr == t.data() + at + 4;
}

// The string at t[at] (its opening quote), decoded; `at` past its end.
bool read_string(std::string_view t, std::size_t& at, std::string& out) {
    out.clear();
    if (at >= t.size() || t[at] != '"') return false;
    for (++at; at < t.size(); ++at) {
        const char c = t[at];
        if (c == '"') {
            ++at;
            return true;
        }
        if (c != '\\') {
            out += c;
            continue;
        }
        if (++at >= t.size()) return false;
        switch (t[at]) {
            case 'u': {
                unsigned cp = 0;
                if (!hex4(t, at + 1, cp)) return false;
                // Leaves at on the last hex digit; the loop's own step then moves past it.
                at += 4;
                unsigned low = 0;
                if (cp >= 0xD800 && cp < 0xDC00 && at + 2 < t.size() && t[at + 1] == '\\' &&
                    t[at + 2] == 'u' && hex4(t, at + 3, low)) {
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                    at += 6;
                }
                put_utf8(cp, out);
                break;
            }
            case 'n':
                out += '\n';
                break;
            case 't':
                out += '\t';
                break;
            case 'r':
                out += '\r';
                break;
            case 'b':
                out += '\b';
                break;
            case 'f':
                out += '\f';
                break;
            default:
                // A quote, backslash or slash after the backslash stands for itself.
                out += t[at];
        }
    }
    return false;
}

void skip_space(std::string_view t, std::size_t& at) {
    while (at < t.size() && (t[at] == ' ' || t[at] == '\n' || t[at] == '\r' || t[at] == '\t')) ++at;
}

// Hands each member that is a number to `take`; false when the text is
// not a flat object.
bool each_number(std::string_view text,
                 const std::function<void(const std::string&, double)>& take) {
    std::size_t at = 0;
    skip_space(text, at);
    if (at >= text.size() || text[at] != '{') return false;
    ++at;
    std::string name;
    std::string ignored;
    for (;;) {
        skip_space(text, at);
        if (at < text.size() && text[at] == '}') return true;
        if (!read_string(text, at, name)) return false;
        skip_space(text, at);
        if (at >= text.size() || text[at] != ':') return false;
        ++at;
        skip_space(text, at);
        if (at >= text.size()) return false;
        const char c = text[at];
        if (c == '{' || c == '[') return false;
        if (c == '"') {
            // Read just to get past it, so that a comma or brace inside the string does not end
            // the member.
            if (!read_string(text, at, ignored)) return false;
        } else {
            std::size_t end = at;
            while (end < text.size() && text[end] != ',' && text[end] != '}' && text[end] != ' ')
                ++end;
            double v = 0;
            const auto r = std::from_chars(text.data() + at, text.data() + end, v);
            // The number must fill the whole stretch. true, false and null fail to parse and are
            // passed over without making the object unreadable.
            if (r.ec == std::errc() && r.ptr == text.data() + end) take(name, v);
            at = end;
        }
        skip_space(text, at);
        if (at < text.size() && text[at] == ',') {
            ++at;
            continue;
        }
        return at < text.size() && text[at] == '}';
    }
}

}  // namespace

std::optional<std::vector<std::optional<double>>> snapshot_numbers(
    std::string_view text, const std::vector<std::string>& names) {
    std::vector<std::optional<double>> out(names.size());
    const bool flat = each_number(text, [&](const std::string& name, double v) {
        // No early exit: a name asked for twice fills both places, and a member given twice leaves
        // its last number.
        for (std::size_t i = 0; i < names.size(); ++i) {
            if (names[i] == name) out[i] = v;
        }
    });
    // Numbers may already have been stored before the scan failed; a partial answer must not pass
    // for a complete one.
    if (!flat) return std::nullopt;
    return out;
}

std::optional<std::vector<std::pair<std::string, double>>> snapshot_number_members(
    std::string_view text) {
    // Unlike in snapshot_numbers(), a number member given twice appears twice here.
    std::vector<std::pair<std::string, double>> out;
    const bool flat =
        each_number(text, [&](const std::string& name, double v) { out.emplace_back(name, v); });
    if (!flat) return std::nullopt;
    return out;
}

}  // namespace devhost
