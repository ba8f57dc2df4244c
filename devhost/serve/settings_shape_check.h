// A device's settings held against what its type's profile says they may
// hold: a misspelt member ("buad") or a mode the plug-in lacks is otherwise
// ignored by the plug-in, and the device runs on defaults nobody chose.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <json/value.h>

#include "devhost/profile/device_profile.h"

namespace devhost {

// Each member of `settings` that neither the link nor the plug-in reads,
// and a mode the plug-in does not have, as a line that begins with the
// member's path (`at` is the settings' own: "devices[0].settings").
std::vector<std::string> settings_shape_refusals(const Json::Value& settings,
                                                 const SettingsShape& shape, const std::string& at);

struct SelectedMode {
    int mode = 0;
    bool given = false;  // false: the shape's default
};

// The alarm mode the settings select; nothing when the value is no whole
// number (the plug-in's to refuse) or the type has no modes.
std::optional<SelectedMode> selected_mode(const Json::Value& settings, const SettingsShape& shape);

}  // namespace devhost
