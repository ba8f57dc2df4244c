#include "config/setting_text.h"

#include <climits>
#include <cstdlib>

namespace yd2010 {

int setting_int(const std::string& text) {
    // strtoll saturates at its own bounds, which lie outside int's.
    const long long value = std::strtoll(text.c_str(), nullptr, 10);
    if (value > INT_MAX) return INT_MAX;
    if (value < INT_MIN) return INT_MIN;
    return static_cast<int>(value);
}

float setting_float(const std::string& text) { return static_cast<float>(std::atof(text.c_str())); }

}  // namespace yd2010
