#include "devhost/profile/profile_shelf.h"

#include <cerrno>
#include <sys/stat.h>

#include "devhost/profile/profile_reader.h"

namespace devhost {

std::shared_ptr<const DeviceProfile> ProfileShelf::of(const std::string& type) {
    const std::lock_guard<std::mutex> lock(mutex_);
    const auto known = profiles_.find(type);
    if (known != profiles_.end()) return known->second;
    const std::string path = path_of(type);
    std::shared_ptr<const DeviceProfile> profile;
    // Only a file that is not there means "none"; one that cannot be read
    // is refused by the reader with its reason.
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 || errno != ENOENT)
        profile = std::make_shared<const DeviceProfile>(read_device_profile(path, type));
    profiles_.emplace(type, profile);
    return profile;
}

}  // namespace devhost
