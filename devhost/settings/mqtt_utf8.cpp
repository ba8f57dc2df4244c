#include "devhost/settings/mqtt_utf8.h"

namespace devhost {

namespace {

bool continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// The code point of the sequence at `at`, which moves past it; -1 when the
// bytes are no UTF-8: cut short, over-long, a surrogate or past U+10FFFF.
long next_code_point(std::string_view s, std::size_t& at) {
    const auto lead = static_cast<unsigned char>(s[at]);
    std::size_t length = 0;
    long cp = 0;
    long least = 0;
    if (lead < 0x80) {
        ++at;
        return lead;
    }
    if ((lead & 0xE0) == 0xC0) {
        length = 2, cp = lead & 0x1F, least = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, cp = lead & 0x0F, least = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, cp = lead & 0x07, least = 0x10000;
    } else {
        return -1;
    }
    if (s.size() - at < length) return -1;
    for (std::size_t i = 1; i < length; ++i) {
        const auto c = static_cast<unsigned char>(s[at + i]);
        if (!continuation(c)) return -1;
        cp = (cp << 6) | (c & 0x3F);
    }
    at += length;
    if (cp < least || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return -1;
    return cp;
}

}  // namespace

bool valid_mqtt_utf8(std::string_view text) {
    std::size_t at = 0;
    while (at < text.size()) {
        const long cp = next_code_point(text, at);
        if (cp < 0) return false;
        if (cp <= 0x1F || (cp >= 0x7F && cp <= 0x9F)) return false;
        if ((cp >= 0xFDD0 && cp <= 0xFDEF) || (cp & 0xFFFE) == 0xFFFE) return false;
    }
    return true;
}

}  // namespace devhost
