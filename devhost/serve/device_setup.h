// A device made as devhost runs it: by its type's plug-in, a Modbus device,
// given the host's members of its configuration before its settings. Shared
// by the controller and by `devhost check`, so that check sets a device up
// exactly as run does.
#pragma once

#include <memory>
#include <string>

#include "devhost/profile/plugin_loader.h"
#include "devhost/settings/controller_config.h"
#include "host/smd_sp_device.h"
#include "host/sp_modbus.h"

namespace devhost {

struct MadeDevice {
    std::unique_ptr<SMDSPDevice> device;
    SPModbus* modbus = nullptr;  // the same object
};

// Throws ConfigError naming `config_path` and the device's "type" member
// when the plug-in cannot make a Modbus device of that type.
MadeDevice make_device(PluginLoader& plugins, const DeviceConfig& d,
                       const std::string& config_path);

// The data id and the host's maps, which InitSetting reads.
void give_host_members(SPModbus& device, const DeviceConfig& d);

}  // namespace devhost
