/*
 * Reads the alarm convention from the settings and maps a convention to its rule directory name;
 * the number 3 and the string "3" both select mode 3, since the value passes through its text
 * form.
 */
#include "config/device_settings.h"

#include "config/setting_text.h"

namespace yd2010 {

std::optional<int> configured_b_mode(const Json::Value& settings) {
    const Json::Value& app = settings["appSetting"];
    if (!app.isObject()) return std::nullopt;
    const Json::Value& mode = app["b_mode"];
    if (!is_given(mode)) return std::nullopt;
    return setting_int(mode.asString());
}

std::string mode_word(int b_mode) {
    switch (b_mode) {
        case kModeTelecom:
            return "telecom";
        case kModeMobile:
            return "mobile";
        default:
            // Mode 5 and unknown modes share the unicom directory.
            return "unicom";
    }
}

}  // namespace yd2010
