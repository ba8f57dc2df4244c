// The controller configuration: which devices, of which type, polled how
// often, with which settings and host maps.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <json/value.h>

#include "devhost/link/link_settings.h"
#include "devhost/settings/http_config.h"
#include "devhost/settings/mqtt_config.h"
#include "devhost/settings/threshold_limits.h"
#include "host/smd_vdevice.h"

namespace devhost {

// A configuration that cannot be used; the message names the file and member.
class ConfigError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct DeviceConfig {
    std::string where;  // "devices[2]", for messages
    std::string type;
    std::uint32_t data_id = 0;
    int interval_ms = 1000;
    Json::Value settings;
    std::map<std::string, int> alarm_levels;
    std::map<std::string, float> alarm_values;
    std::map<std::string, SMDVDevice::BAOSetting> ao_settings;
    std::map<std::string, ThresholdLimits> thresholds;
};

struct ControllerConfig {
    std::string path;
    std::string plugin_dir;
    std::string plugin_log;  // where the plug-ins' own output lines go
    // The plug-in log's bound: past it the log becomes "<log>.1" and a new
    // one starts, so that both together stay within twice this. 0: none.
    std::int64_t plugin_log_max_bytes = 8 * 1024 * 1024;
    std::string working_dir;  // rule files are found under ./ini/ from here
    std::string history;      // SQLite file, empty for none
    std::string control_socket;
    int history_keep_rows = 10000;
    int history_commit_ms = 50;      // the longest a completed cycle's record waits for its commit
    std::optional<MqttConfig> mqtt;  // none: nothing is published
    std::optional<HttpConfig> http;  // none: nothing is served
    std::vector<DeviceConfig> devices;
};

// Relative paths are taken from the configuration file's directory.
ControllerConfig load_controller_config(const std::string& path,
                                        const std::string& default_plugin_dir);
ControllerConfig parse_controller_config(const std::string& text, const std::string& path,
                                         const std::string& default_plugin_dir);

}  // namespace devhost
