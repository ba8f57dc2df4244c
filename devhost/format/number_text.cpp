#include "devhost/format/number_text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <string_view>

namespace devhost {

namespace {

char* put(std::string_view text, char* buf) { return std::copy(text.begin(), text.end(), buf); }

}  // namespace

char* write_number(double v, char* buf) {
    char* const end = buf + kNumberTextSize;
    if (std::isnan(v)) return put("nan", buf);
    if (std::isinf(v)) return put(v > 0 ? "inf" : "-inf", buf);
    if (v == 0) return put(std::signbit(v) ? "-0" : "0", buf);
    // Beyond 2^53 a double's neighbours are more than 1 apart: the float
    // rule below could then pick a text that reads back as another double.
    constexpr double kExactWholeNumbers = 9007199254740992.0;
    if (std::fabs(v) < kExactWholeNumbers && v == std::trunc(v)) {
        return std::to_chars(buf, end, static_cast<std::int64_t>(v)).ptr;
    }
    if (std::trunc(v) != v) {
        const auto f = static_cast<float>(v);  // within a float's range: below 2^53
        if (static_cast<double>(f) == v) return std::to_chars(buf, end, f).ptr;
    }
    return std::to_chars(buf, end, v).ptr;
}

std::string number_text(double v) {
    char buf[kNumberTextSize];
    return std::string(buf, write_number(v, buf));
}

}  // namespace devhost
