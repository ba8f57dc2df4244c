/*
 * Looks a value's name up in the device type's profile and supplies a generic answer where the
 * profile is null or lacks the name. The fallback meaning puts the value in the group kOtherGroup,
 * and value_groups makes sure that group is in the list.
 */
#include "devhost/profile/value_meaning.h"

namespace devhost {

namespace {

constexpr const char* kOtherGroup = "other";

}  // namespace

ValueMeaning value_meaning(const DeviceProfile* profile, const std::string& name) {
    if (profile != nullptr) {
        const auto it = profile->values.find(name);
        if (it != profile->values.end()) return it->second;
    }
    ValueMeaning m;
    m.metric = "devhost_meter_value";
    m.labels.emplace_back("name", name);
    m.group = kOtherGroup;
    m.help = "A value of the meter that devhost has no name for, in the plug-in's own unit";
    return m;
}

std::vector<ValueGroup> value_groups(const DeviceProfile* profile) {
    std::vector<ValueGroup> groups;
    if (profile != nullptr) groups = profile->groups;
    for (const ValueGroup& g : groups) {
        if (g.key == kOtherGroup) return groups;
    }
    // Reached only when no group of the profile has the key, so a profile may place and title
    // "other" itself.
    groups.push_back({kOtherGroup, kOtherGroup});
    return groups;
}

bool is_energy_role(const std::string& role) {
    for (const EnergyRole& r : kEnergyRoles) {
        if (role == r.role) return true;
    }
    return false;
}

std::vector<EnergyCounter> energy_counters(const DeviceProfile* profile) {
    std::vector<EnergyCounter> counters;
    if (profile == nullptr) return counters;
    // The roles are the outer loop, so the result follows kEnergyRoles; values sharing a role are
    // listed one after another.
    for (const EnergyRole& r : kEnergyRoles) {
        for (const auto& [name, meaning] : profile->values) {
            if (meaning.role == r.role) counters.push_back({r.key, name, meaning.unit});
        }
    }
    return counters;
}

}  // namespace devhost
