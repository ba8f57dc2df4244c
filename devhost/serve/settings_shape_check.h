// A device's settings held against what its type's profile says they may
// hold: a misspelt member ("buad") or a mode the plug-in lacks is otherwise
// ignored by the plug-in, and the device runs on defaults nobody chose.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <json/value.h>

#include "devhost/profile/device_profile.h"
#include "devhost/profile/profile_shelf.h"
#include "devhost/settings/controller_config.h"

namespace devhost {

// Each member of `settings` that neither the link nor the plug-in reads,
// and a mode the plug-in does not have, as a line that begins with the
// member's path (`at` is the settings' own: "devices[0].settings").
std::vector<std::string> settings_shape_refusals(const Json::Value& settings,
                                                 const SettingsShape& shape, const std::string& at);

// The refusals of device `d` of `config`, none where its type's profile
// gives its settings no shape, each line beginning with the
// configuration's path.
std::vector<std::string> device_settings_refusals(const ControllerConfig& config,
                                                  const DeviceConfig& d,
                                                  const DeviceProfile* profile);

// The refusals of every device of `config` whose type's profile gives its
// settings a shape, each line beginning with the configuration's path:
// what check tells, and what keeps run from polling on defaults nobody
// chose. Throws ConfigError for a profile that cannot be read.
std::vector<std::string> configuration_settings_refusals(const ControllerConfig& config,
                                                         ProfileShelf& profiles);

struct SelectedMode {
    int mode = 0;
    bool given = false;  // false: the shape's default
};

// The alarm mode the settings select; nothing when the value is no whole
// number (the plug-in's to refuse) or the type has no modes.
std::optional<SelectedMode> selected_mode(const Json::Value& settings, const SettingsShape& shape);

}  // namespace devhost
