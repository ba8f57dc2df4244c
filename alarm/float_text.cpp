#include "alarm/float_text.h"

#include <charconv>
#include <cmath>
#include <cstring>

namespace yd2010 {

namespace {

// Writes the text at `out` (room for 32) and returns its end.
char* write_float(char* out, float v) {
    const char* special = nullptr;
    if (std::isnan(v)) special = std::signbit(v) ? "-nan" : "nan";
    if (std::isinf(v)) special = std::signbit(v) ? "-inf" : "inf";
    if (special != nullptr) {
        const std::size_t n = std::strlen(special);
        std::memcpy(out, special, n);
        return out + n;
    }
    // The general format at precision 9 is printf's "%.9g", digit for digit.
    return std::to_chars(out, out + 32, static_cast<double>(v), std::chars_format::general, 9).ptr;
}

}  // namespace

std::string float_text(float v) {
    char text[32];
    return std::string(text, write_float(text, v));
}

void FloatTexts::append(std::string& out, float v) {
    std::uint32_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    Slot& slot = slots_[(bits * 2654435761U) >> 24];
    if (!slot.used || slot.bits != bits) {
        char text[32];
        const char* end = write_float(text, v);
        const auto length = static_cast<std::size_t>(end - text);
        if (length > sizeof slot.text) {  // never, but not worth a wrong text
            out.append(text, length);
            return;
        }
        slot.bits = bits;
        slot.used = true;
        slot.length = static_cast<unsigned char>(length);
        std::memcpy(slot.text, text, length);
    }
    out.append(slot.text, slot.length);
}

}  // namespace yd2010
