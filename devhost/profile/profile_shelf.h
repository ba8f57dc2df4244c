// The profiles of the device types a process serves, each read once from
// beside its plug-in and kept for as long as any device may use it. A type
// whose plug-in ships no profile has none: devhost serves it with hex
// payloads and replies and generic metrics.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "devhost/profile/device_profile.h"

namespace devhost {

class ProfileShelf {
public:
    explicit ProfileShelf(std::string plugin_dir) : directory_(std::move(plugin_dir)) {}

    // The type's profile, read on first use; nullptr when its plug-in has
    // none. Throws ConfigError when the file is there but broken.
    std::shared_ptr<const DeviceProfile> of(const std::string& type);
    std::string path_of(const std::string& type) const {
        return directory_ + "/" + type + ".profile.json";
    }

private:
    std::string directory_;
    std::mutex mutex_;
    std::map<std::string, std::shared_ptr<const DeviceProfile>> profiles_;
};

}  // namespace devhost
