// The members each object of a controller configuration may hold. The reader
// refuses any other member by these lists, and devhost.conf(5) is held
// against them, so that a member the reader takes is never left out of the
// page that tells an operator what it means.
#pragma once

#include <string>
#include <vector>

namespace devhost {

struct ConfigObjectMembers {
    // The object's place, as a refusal names it: "" for the top level,
    // "devices[]" for each device, "devices[].thresholds.*" for each entry.
    std::string at;
    std::vector<std::string> names;
};

// Every object of the configuration but a device's settings, which belong to
// its link (link_setting_members()) and its plug-in.
const std::vector<ConfigObjectMembers>& config_members();

// The names of the object at `at`; throws std::out_of_range for a place
// config_members() does not list, so a reader never checks against nothing.
const std::vector<std::string>& config_members_at(const std::string& at);

}  // namespace devhost
