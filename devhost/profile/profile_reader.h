// A device type's profile read from its file, <plugin_dir>/<type>.profile.json:
// strict JSON with comments, every member checked, so that a profile that
// would show a value under a wrong unit or send a payload in a wrong form
// is refused at start rather than believed. docs/device-profile.md says
// what each member holds.
#pragma once

#include <string>

#include "devhost/profile/device_profile.h"

namespace devhost {

// Throws ConfigError naming `path`, the member and what was expected. The
// profile must list `type` among its types.
DeviceProfile parse_device_profile(const std::string& text, const std::string& path,
                                   const std::string& type);
DeviceProfile read_device_profile(const std::string& path, const std::string& type);

}  // namespace devhost
