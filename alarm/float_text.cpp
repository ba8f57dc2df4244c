#include "alarm/float_text.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace yd2010 {

char* with_decimal_point(char* begin, char* end) {
    char* to = begin;
    bool in_point = false;
    for (char* at = begin; at != end; ++at) {
        const char c = *at;
        const bool ours = (c >= '0' && c <= '9') || c == '-' || c == '+' || c == 'e';
        if (ours) {
            *to++ = c;
            in_point = false;
        } else if (!in_point) {
            *to++ = '.';
            in_point = true;
        }
    }
    return to;
}

namespace {

// Writes the text at `out` (room for 32) and returns its end.
char* write_float(char* out, float v) {
    const char* special = nullptr;
    if (std::isnan(v)) special = std::signbit(v) ? "-nan" : "nan";
    if (std::isinf(v)) special = std::signbit(v) ? "-inf" : "inf";
    if (special != nullptr) {
        const std::size_t n = std::strlen(special);
        // A text and its end, not a C string: nothing reads past `n`.
        std::memcpy(out, special, n);  // NOLINT(bugprone-not-null-terminated-result)
        return out + n;
    }
    // printf's own "%.9g" (std::to_chars of a double needs the C++ runtime
    // of GCC 11 or later, which older controllers lack), with the point
    // whatever the host's locale writes for it.
    const int n = std::snprintf(out, 32, "%.9g", static_cast<double>(v));
    return with_decimal_point(out, out + (n > 0 ? std::min(n, 31) : 0));
}

}  // namespace

std::string float_text(float v) {
    char text[32];
    return std::string(text, write_float(text, v));
}

std::string_view FloatTexts::view(float v) {
    return texts_.text(v, [](float f, char* out) { return write_float(out, f); });
}

void FloatTexts::append(std::string& out, float v) { out += view(v); }

}  // namespace yd2010
