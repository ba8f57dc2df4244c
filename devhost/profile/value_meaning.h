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

// The energy counters' roles, in the order the energy per hour and per
// day lists them, each with the key its figures go by.
struct EnergyRole {
    const char* key;   // "imported"
    const char* role;  // "energy imported"
};
inline constexpr EnergyRole kEnergyRoles[] = {
    {"imported", "energy imported"},
    {"exported", "energy exported"},
    {"reactive_imported", "reactive energy imported"},
    {"reactive_exported", "reactive energy exported"},
};
bool is_energy_role(const std::string& role);

// A snapshot member that counts energy, as its profile marks it.
struct EnergyCounter {
    std::string key;   // of kEnergyRoles
    std::string name;  // the snapshot's member
    std::string unit;  // "kWh"
};
// The profile's energy counters in the order of kEnergyRoles; none without
// a profile or roles.
std::vector<EnergyCounter> energy_counters(const DeviceProfile* profile);

}  // namespace devhost
