/*
 * Converts between bytes and hex text, high digit first: hex() builds on append_hex(), and
 * from_hex() reads back through hex_digit().
 */
#include "devhost/format/hex_text.h"

namespace devhost {

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

void append_hex(std::string& out, const unsigned char* bytes, std::size_t length) {
    static const char digits[] = "0123456789abcdef";
    // Two digits a byte, so one reservation covers the whole loop.
    out.reserve(out.size() + length * 2);
    for (std::size_t i = 0; i < length; ++i) {
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 15];
    }
}

std::string hex(const unsigned char* bytes, std::size_t length) {
    std::string out;
    append_hex(out, bytes, length);
    return out;
}

bool from_hex(const std::string& text, std::vector<unsigned char>& bytes) {
    if (text.size() % 2 != 0) return false;
    // An odd count returns before this, leaving bytes as it was; a bad digit later returns with
    // the bytes read so far in it.
    bytes.clear();
    bytes.reserve(text.size() / 2);
    for (std::size_t i = 0; i < text.size(); i += 2) {
        const int high = hex_digit(text[i]);
        const int low = hex_digit(text[i + 1]);
        if (high < 0 || low < 0) return false;
        bytes.push_back(static_cast<unsigned char>(high * 16 + low));
    }
    return true;
}

}  // namespace devhost
