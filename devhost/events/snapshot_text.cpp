#include "devhost/events/snapshot_text.h"

#include <charconv>
#include <cstring>
#include <memory>
#include <system_error>

#include <json/reader.h>

#include "devhost/format/hex_text.h"
#include "devhost/format/json_text.h"
#include "devhost/format/number_text.h"

namespace devhost {

namespace {

// Deeper than any snapshot nests; deeper texts go the parser's way.
constexpr int kDeepest = 64;

// Writes the code point's UTF-8 bytes at `at`; returns their end.
char* put_utf8(char* at, unsigned cp) {
    if (cp < 0x800) {
        *at++ = static_cast<char>(0xC0 | (cp >> 6));
    } else if (cp < 0x10000) {
        *at++ = static_cast<char>(0xE0 | (cp >> 12));
        *at++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    } else {
        *at++ = static_cast<char>(0xF0 | (cp >> 18));
        *at++ = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        *at++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    }
    *at++ = static_cast<char>(0x80 | (cp & 0x3F));
    return at;
}

// Walks the text once, checking JSON's grammar; the bytes go to `out` in
// runs, broken only where an escape beyond ASCII becomes UTF-8 or a number
// is written again. They are written in place, in room made ahead: the text
// in devhost's form is shorter than the plug-in's, and a run or a piece
// costs a copy, not a string's append.
class CompactRewrite {
public:
    CompactRewrite(const char* begin, const char* end, std::string& out)
        : p_(begin), end_(end), run_(begin), out_(out) {}

    bool whole_object() {
        out_.resize(static_cast<std::size_t>(end_ - p_) + kNumberTextSize);
        if (p_ == end_ || *p_ != '{' || !value(0) || p_ != end_) return false;
        put_run(end_);
        out_.resize(written_);
        return true;
    }

private:
    // Room for `n` more bytes at out_[written_].
    char* room(std::size_t n) {
        if (written_ + n > out_.size()) out_.resize(2 * (written_ + n));
        return out_.data() + written_;
    }
    // The bytes from the run's start to `to`, as they are.
    void put_run(const char* to) {
        const auto n = static_cast<std::size_t>(to - run_);
        std::memcpy(room(n), run_, n);
        written_ += n;
    }

    bool at(char c) const { return p_ != end_ && *p_ == c; }
    bool take(char c) {
        if (!at(c)) return false;
        ++p_;
        return true;
    }
    bool digits() {
        const char* from = p_;
        while (p_ != end_ && *p_ >= '0' && *p_ <= '9') ++p_;
        return p_ != from;
    }

    bool value(int depth) {
        if (p_ == end_) return false;
        switch (*p_) {
            case '{':
                return depth < kDeepest && object(depth + 1);
            case '[':
                return depth < kDeepest && array(depth + 1);
            case '"':
                return string();
            case 't':
                return word("true");
            case 'f':
                return word("false");
            case 'n':
                return word("null");
            default:
                return number();
        }
    }

    bool object(int depth) {
        ++p_;
        if (take('}')) return true;
        do {
            if (!at('"') || !string() || !take(':') || !value(depth)) return false;
        } while (take(','));
        return take('}');
    }

    bool array(int depth) {
        ++p_;
        if (take(']')) return true;
        do {
            if (!value(depth)) return false;
        } while (take(','));
        return take(']');
    }

    bool word(const char* w) {
        for (; *w != '\0'; ++w) {
            if (!take(*w)) return false;
        }
        return true;
    }

    // jsoncpp writes an infinity as 1e+9999, which its reader refuses: a
    // number that may be past a double's range goes the reader's way.
    // A number with a fraction or an exponent is written again as devhost
    // writes numbers (format/number_text.h); a whole number stays.
    bool number() {
        const char* from = p_;
        take('-');
        if (!take('0') && !digits()) return false;
        bool real = false;
        if (take('.')) {
            if (!digits()) return false;
            real = true;
        }
        if (at('e') || at('E')) {
            real = true;
            ++p_;
            const bool down = take('-');
            if (!down) take('+');
            const char* exponent_from = p_;
            if (!digits()) return false;
            int exponent = 0;
            for (const char* d = exponent_from; d != p_ && exponent < 308; ++d) {
                exponent = exponent * 10 + (*d - '0');
            }
            if (!down && exponent >= 308) return false;
        }
        return !real || real_number(from);
    }

    bool real_number(const char* from) {
        double v = 0;
        // Out of range (1e-400): the reader's way, which makes it 0.
        if (std::from_chars(from, p_, v).ec != std::errc()) return false;
        put_run(from);
        char* at = room(kNumberTextSize);
        written_ += static_cast<std::size_t>(write_number(v, at) - at);
        run_ = p_;
        return true;
    }

    bool string() {
        ++p_;
        while (p_ != end_) {
            const auto c = static_cast<unsigned char>(*p_);
            if (c == '"') {
                ++p_;
                return true;
            }
            if (c < 0x20) return false;  // a raw line feed would end the line
            if (c != '\\') {
                ++p_;
                continue;
            }
            if (end_ - p_ < 2) return false;
            const char e = p_[1];
            if (e == 'u') {
                if (!escape()) return false;
                continue;
            }
            // jsoncpp writes these and no other short escapes.
            if (e != '"' && e != '\\' && e != 'b' && e != 'f' && e != 'n' && e != 'r' && e != 't')
                return false;
            p_ += 2;
        }
        return false;
    }

    // At "\u": 4 hex digits; leaves p_ past them, and past a surrogate's pair.
    bool code_unit(unsigned& unit, bool& lower_case) {
        if (end_ - p_ < 6 || p_[0] != '\\' || p_[1] != 'u') return false;
        unit = 0;
        for (int i = 2; i < 6; ++i) {
            const int d = hex_digit(p_[i]);
            if (d < 0) return false;
            if (p_[i] >= 'A' && p_[i] <= 'F') lower_case = false;
            unit = unit * 16 + static_cast<unsigned>(d);
        }
        p_ += 6;
        return true;
    }

    bool escape() {
        const char* from = p_;
        unsigned cp = 0;
        bool lower_case = true;
        if (!code_unit(cp, lower_case)) return false;
        if (cp < 0x80) {
            // Kept as they are where jsoncpp writes them so: the control
            // characters without a short escape, in lower-case hex.
            const bool short_form =
                cp == '\b' || cp == '\f' || cp == '\n' || cp == '\r' || cp == '\t';
            return cp < 0x20 && !short_form && lower_case;
        }
        if (cp >= 0xDC00 && cp <= 0xDFFF) return false;
        if (cp >= 0xD800 && cp <= 0xDBFF) {
            unsigned low = 0;
            if (!code_unit(low, lower_case) || low < 0xDC00 || low > 0xDFFF) return false;
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        }
        put_run(from);
        char* at = room(4);
        written_ += static_cast<std::size_t>(put_utf8(at, cp) - at);
        run_ = p_;
        return true;
    }

    const char* p_;
    const char* const end_;
    const char* run_;  // the first byte not yet in out_
    std::string& out_;
    std::size_t written_ = 0;  // out_'s bytes so far; the rest is room
};

}  // namespace

bool rewrite_compact_snapshot(const char* text, std::size_t length, std::string& out) {
    if (length > 0 && text[length - 1] == '\n') --length;
    return CompactRewrite(text, text + length, out).whole_object();
}

bool snapshot_json_text(const char* text, std::size_t length, std::string& out,
                        std::string& error) {
    if (rewrite_compact_snapshot(text, length, out)) return true;
    Json::CharReaderBuilder builder;
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value snapshot;
    error.clear();
    if (!reader->parse(text, text + length, &snapshot, &error)) return false;
    if (!snapshot.isObject()) {
        error = "it is JSON but not an object";
        return false;
    }
    out = json_text(snapshot);
    return true;
}

}  // namespace devhost
