// The text of a float as alarm texts show it ("220.100006", "nan"), and a
// device's cache of the latest ones.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "alarm/texts_by_bits.h"

namespace yd2010 {

// What Boost's lexical_cast gives a float: "%.9g" of the float widened to
// double, and "nan", "inf" with the sign.
std::string float_text(float v);

// A number printf wrote in the host's locale, with its decimal point (one
// or more bytes that are not digits, signs or the exponent's 'e') made '.'
// in place; the new end.
char* with_decimal_point(char* begin, char* end);

// A mode-5 cycle writes each measurement once per threshold map and the same
// thresholds every cycle: the latest texts are kept by the float's bits.
// 256 slots hold a cycle's 33 values and its thresholds with few collisions.
class FloatTexts {
public:
    void append(std::string& out, float v);
    // The text itself, valid until the next call.
    std::string_view view(float v);

private:
    TextsByBits<float, std::uint32_t> texts_;
};

}  // namespace yd2010
