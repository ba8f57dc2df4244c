/*
 * Walks a Json::Value depth first and appends its text to one growing string, so nested values
 * need no strings of their own. Member names and string values share append_json_string(), which
 * copies unescaped stretches whole; numbers go through a small stack buffer. json_text() starts
 * the walk with an empty string, while append_json() adds to what the caller already has.
 */
#include "devhost/format/json_text.h"

#include <charconv>
#include <cmath>

#include "devhost/format/hex_text.h"
#include "devhost/format/number_text.h"

namespace devhost {

void append_json_string(std::string& out, std::string_view text) {
    out += '"';
    std::size_t run = 0;  // the first byte not yet in out
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Unsigned matters: where char is signed, UTF-8 bytes from 0x80 up would be negative, fall
        // below 0x20 and be escaped as control characters.
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        // For a, line feed, b this appends a, sets run to 2 and adds the escape; b follows with
        // the append after the loop.
        out.append(text.substr(run, i - run));
        run = i + 1;
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                out += "\\u00";
                append_hex(out, &c, 1);
        }
    }
    out.append(text.substr(run));
    out += '"';
}

void append_json(std::string& out, const Json::Value& value) {
    char buf[kNumberTextSize];
    switch (value.type()) {
        case Json::nullValue:
            out += "null";
            return;
        case Json::intValue:
            // to_chars writes no terminating zero, so the returned pointer is what bounds the
            // text.
            out.append(buf, std::to_chars(buf, buf + sizeof buf, value.asLargestInt()).ptr);
            return;
        case Json::uintValue:
            out.append(buf, std::to_chars(buf, buf + sizeof buf, value.asLargestUInt()).ptr);
            return;
        case Json::realValue: {
            const double v = value.asDouble();
            if (!std::isfinite(v)) {
                out += "null";
            } else {
                out.append(buf, write_number(v, buf));
            }
            return;
        }
        case Json::stringValue: {
            const char* begin = nullptr;
            const char* end = nullptr;
            // Taking both ends instead of a C string keeps text after an embedded zero byte.
            value.getString(&begin, &end);
            append_json_string(
                out, begin == nullptr
                         ? std::string_view()
                         : std::string_view(begin, static_cast<std::size_t>(end - begin)));
            return;
        }
        case Json::booleanValue:
            out += value.asBool() ? "true" : "false";
            return;
        case Json::arrayValue: {
            out += '[';
            for (Json::ArrayIndex i = 0; i < value.size(); ++i) {
                if (i > 0) out += ',';
                // Recursion goes as deep as the value is nested.
                append_json(out, value[i]);
            }
            out += ']';
            return;
        }
        case Json::objectValue: {
            out += '{';
            bool first = true;
            for (auto it = value.begin(); it != value.end(); ++it) {
                if (!first) out += ',';
                first = false;
                const char* name_end = nullptr;
                const char* name = it.memberName(&name_end);
                append_json_string(
                    out, std::string_view(name, static_cast<std::size_t>(name_end - name)));
                out += ':';
                append_json(out, *it);
            }
            out += '}';
            return;
        }
    }
}

std::string json_text(const Json::Value& value) {
    std::string out;
    append_json(out, value);
    return out;
}

}  // namespace devhost
