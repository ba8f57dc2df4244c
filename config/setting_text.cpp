#include "config/setting_text.h"

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdlib>

namespace yd2010 {

int setting_int(const std::string& text) {
    // strtoll saturates at its own bounds, which lie outside int's.
    const long long value = std::strtoll(text.c_str(), nullptr, 10);
    if (value > INT_MAX) return INT_MAX;
    if (value < INT_MIN) return INT_MIN;
    return static_cast<int>(value);
}

float setting_float(const std::string& text) {
    const double value = std::atof(text.c_str());
    // A double past float's range has no float to convert to.
    if (std::isfinite(value) && std::fabs(value) > FLT_MAX) return value > 0 ? FLT_MAX : -FLT_MAX;
    return static_cast<float>(value);
}

}  // namespace yd2010
