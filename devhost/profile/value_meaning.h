// What a snapshot's member is as a Prometheus sample and as a value with its
// unit on the page, as the device type's profile says. A name the profile
// does not list, or a device without a profile, keeps its own name, as a
// label of one generic gauge.
#pragma once

#include <string>
#include <vector>

#include "devhost/profile/device_profile.h"

namespace devhost {

ValueMeaning value_meaning(const DeviceProfile* profile, const std::string& name);

// The groups the page shows the device's values in, in order; the one of
// the values that no profile names ("other") last when the profile has none
// of that key.
std::vector<ValueGroup> value_groups(const DeviceProfile* profile);

}  // namespace devhost
