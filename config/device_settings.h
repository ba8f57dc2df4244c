// The application settings that the plug-in reads itself: the alarm
// convention of the device and the directory that its rule files live in.
#pragma once

#include <optional>
#include <string>

#include <json/value.h>

namespace yd2010 {

// Alarm conventions (b_mode_). Any other value is kept but loads no rules.
constexpr int kModeUnicom = 1;
constexpr int kModeTelecom = 2;
constexpr int kModeMobile = 3;
constexpr int kModeThresholds = 5;

// The convention that appSetting.b_mode selects, or nothing when appSetting
// is not an object or b_mode is absent or null; then the device keeps the
// convention it had. Throws jsoncpp's exception when b_mode is an array or
// an object.
std::optional<int> configured_b_mode(const Json::Value& settings);

// The directory name under ./ini/ for a convention's rule files.
std::string mode_word(int b_mode);

}  // namespace yd2010
