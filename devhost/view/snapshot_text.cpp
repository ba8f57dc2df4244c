/*
 * Turns a snapshot's JSON text into compact text by one of two ways. The quick way walks the bytes
 * once and copies them, changing only escapes beyond ASCII. It accepts just the form it can pass
 * on unchanged otherwise; a refusal there is no error but sends the text to jsoncpp, whose parsed
 * value is written out anew. Only when the parser fails too, or finds something other than an
 * object, does the caller get an error.
 */
#include "devhost/view/snapshot_text.h"

#include <memory>

#include <json/reader.h>

#include "devhost/view/event_log.h"

namespace devhost {

namespace {

// Deeper than any snapshot nests; deeper texts go the parser's way.
constexpr int kDeepest = 64;

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Only for code points from 0x80 up: there is no one-byte form here. The last byte is the same for
// each length, so it is added once at the end. 0xE9 gives C3 A9.
void append_utf8(std::string& out, unsigned cp) {
    if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    }
    out += static_cast<char>(0x80 | (cp & 0x3F));
}

// Walks the text once, checking JSON's grammar; the bytes go to `out` in
// runs, broken only where an escape beyond ASCII becomes UTF-8.
class CompactRewrite {
public:
    CompactRewrite(const char* begin, const char* end, std::string& out)
        : p_(begin), end_(end), run_(begin), out_(out) {}

    bool whole_object() {
        out_.clear();
        // The output never outgrows the input: a 6-byte escape becomes at most 3 bytes, and a
        // 12-byte surrogate pair 4.
        out_.reserve(static_cast<std::size_t>(end_ - p_));
        // The value must end exactly at the end of the text. No step skips white space, so
        // indented JSON is refused here and goes to the parser.
        if (p_ == end_ || *p_ != '{' || !value(0) || p_ != end_) return false;
        out_.append(run_, end_);
        return true;
    }

private:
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
                // The bound keeps the recursion shallow: 64 containers may nest, the 65th is
                // refused.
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
            // After a comma another key must follow, so a trailing comma is refused.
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
    bool number() {
        take('-');
        // A leading zero stands alone: in "01" the 1 is left over, and the caller refuses it as
        // neither a comma nor a closing bracket.
        if (!take('0') && !digits()) return false;
        if (take('.') && !digits()) return false;
        if (at('e') || at('E')) {
            ++p_;
            const bool down = take('-');
            if (!down) take('+');
            const char* from = p_;
            if (!digits()) return false;
            // A negative exponent only makes the number smaller, so its size needs no check.
            if (down) return true;
            int exponent = 0;
            // Stopping at 308 keeps the int from overflowing however many digits follow: 9999 is
            // read as 9, 99, 999 and then refused.
            for (const char* d = from; d != p_ && exponent < 308; ++d) {
                exponent = exponent * 10 + (*d - '0');
            }
            if (exponent >= 308) return false;
        }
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
            // A backslash as the last byte has no partner to read.
            if (end_ - p_ < 2) return false;
            const char e = p_[1];
            if (e == 'u') {
                if (!escape()) return false;
                // The escape has already moved p_ past itself.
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
            // Only ever cleared here, so the caller must start it as true.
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
        // A low surrogate without a high one before it is no character.
        if (cp >= 0xDC00 && cp <= 0xDFFF) return false;
        if (cp >= 0xD800 && cp <= 0xDBFF) {
            unsigned low = 0;
            if (!code_unit(low, lower_case) || low < 0xDC00 || low > 0xDFFF) return false;
            // Each half carries 10 bits: D83D and DE00 give 0x10000 + 0xF400 + 0x200 = 0x1F600.
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        }
        // The run is copied up to the backslash, before the new bytes, and the next run starts
        // after the escape. Any other order would shuffle or repeat text.
        out_.append(run_, from);
        append_utf8(out_, cp);
        run_ = p_;
        return true;
    }

    const char* p_;
    const char* const end_;
    const char* run_;  // the first byte not yet in out_
    std::string& out_;
};

}  // namespace

bool rewrite_compact_snapshot(const char* text, std::size_t length, std::string& out) {
    // One closing line feed is dropped, since the walk must end right after the object's brace.
    if (length > 0 && text[length - 1] == '\n') --length;
    return CompactRewrite(text, text + length, out).whole_object();
}

bool snapshot_json_text(const char* text, std::size_t length, std::string& out,
                        std::string& error) {
    // A refusal may leave part of the text in `out`. The parser's way overwrites it on success,
    // but after a false return `out` must not be used.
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
    out = json_line_text(snapshot);
    return true;
}

}  // namespace devhost
