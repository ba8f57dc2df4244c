/*
 * Makes a device through its type's plug-in and hands it the host members of its configuration; a
 * plug-in error becomes a ConfigError naming the device's type member.
 */
#include "devhost/serve/device_setup.h"

#include <map>

namespace devhost {

MadeDevice make_device(PluginLoader& plugins, const DeviceConfig& d,
                       const std::string& config_path) {
    MadeDevice made;
    try {
        made.device = plugins.create(d.type);
    } catch (const PluginError& e) {
        throw ConfigError(config_path + ": " + d.where + ".type: " + e.what());
    }
    // A second, non-owning pointer to the object that device owns, valid only as long as that
    // lives; null when the type is not a Modbus one.
    made.modbus = dynamic_cast<SPModbus*>(made.device.get());
    if (made.modbus == nullptr) {
        throw ConfigError(config_path + ": " + d.where + ".type: a \"" + d.type +
                          "\" device is not a Modbus device");
    }
    return made;
}

void give_host_members(SPModbus& device, const DeviceConfig& d) {
    device.data_id_ = d.data_id;
    device.alarm_level_map_ = std::map<std::string, int>(d.alarm_levels);
    device.alarm_value_map_ = std::map<std::string, float>(d.alarm_values);
    device.ao_setting_map_ = d.ao_settings;
}

}  // namespace devhost
