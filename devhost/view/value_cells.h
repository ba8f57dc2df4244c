// A device's snapshot as the view shows it: each value with its unit, in
// the order of its profile's groups; the values of the groups the profile
// marks as settings apart from the readings, and the snapshot's own time
// member left out (the view shows the record's time beside the device).
#pragma once

#include <string>
#include <vector>

#include <json/value.h>

#include "devhost/profile/device_profile.h"

namespace devhost {

struct ValueCell {
    std::string name;
    std::string text;
    std::string unit;  // "" for none
};

struct ShownValues {
    std::vector<ValueCell> readings;
    std::vector<ValueCell> settings;
    std::string settings_title;  // the first settings group's title
};

ShownValues shown_values(const DeviceProfile* profile, const Json::Value& snapshot);
// "name valueunit" ("A 230V"), as one cell of the view.
std::string cell_text(const ValueCell& cell);

}  // namespace devhost
