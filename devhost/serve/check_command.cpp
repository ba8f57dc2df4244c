#include "devhost/serve/check_command.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <memory>
#include <set>
#include <string>

#include "devhost/link/link_settings.h"
#include "devhost/profile/profile_shelf.h"
#include "devhost/serve/descriptor_budget.h"
#include "devhost/serve/device_setup.h"
#include "devhost/profile/plugin_loader.h"
#include "devhost/settings/controller_config.h"
#include "devhost/settings/usable_paths.h"
#include "host/device_host.h"
#include "host/sp_modbus.h"

namespace devhost {

namespace {

// One device as run would set it up, against a host that does nothing: the
// line that says how it would be polled, or the reason it would not be.
bool check_device(const ControllerConfig& config, const DeviceConfig& d, PluginLoader& plugins,
                  ProfileShelf& profiles, std::set<std::string>& links, std::ostream& out,
                  std::ostream& err) {
    const std::string where = config.path + ": " + d.where;
    MadeDevice made;
    try {
        made = make_device(plugins, d, config.path);
        profiles.of(d.type);
    } catch (const ConfigError& e) {
        err << e.what() << "\n";
        return false;
    }
    SPModbus* modbus = made.modbus;
    DeviceHost nothing;
    modbus->InstallHost(&nothing);
    give_host_members(*modbus, d);
    bool ok = true;
    try {
        modbus->InitSetting(d.settings);
    } catch (const std::exception& e) {
        err << where << " (data id " << d.data_id << "): its settings fail: " << e.what() << "\n";
        ok = false;
    }
    std::string error;
    const auto link = parse_link_settings(d.settings, modbus->baud_rate_, error);
    modbus->InstallHost(nullptr);
    if (!ok) return false;
    if (!link) {
        err << where << ".settings: " << error << "\n";
        return false;
    }
    links.insert(link->key());
    out << d.where << ": " << d.type << " data id " << d.data_id << " on " << link->describe()
        << ", every " << d.interval_ms << " ms\n";
    return true;
}

}  // namespace

int check_command(const std::vector<std::string>& args, const std::string& default_plugin_dir,
                  std::size_t control_clients, std::ostream& out, std::ostream& err) {
    if (args.size() != 1 || args[0].empty() || args[0][0] == '-') {
        err << "usage: devhost check CONFIG\n";
        return 2;
    }
    ControllerConfig config;
    try {
        config = load_controller_config(args[0], default_plugin_dir);
        check_usable_paths(config);
    } catch (const ConfigError& e) {
        err << "devhost: " << e.what() << "\n";
        return 2;
    }
    // Rule files are looked for from the working directory, as run does.
    if (::chdir(config.working_dir.c_str()) != 0) {
        err << "devhost: " << config.path << ": working_dir: cannot enter " << config.working_dir
            << ": " << std::strerror(errno) << "\n";
        return 2;
    }
    PluginLoader plugins(config.plugin_dir);
    ProfileShelf profiles(config.plugin_dir);
    bool all = true;
    std::set<std::string> links;
    for (const DeviceConfig& d : config.devices)
        all = check_device(config, d, plugins, profiles, links, out, err) && all;
    if (const std::string refusal =
            descriptor_budget_refusal(config, links.size(), control_clients);
        !refusal.empty()) {
        err << config.path << ": " << refusal << "\n";
        all = false;
    }
    if (!config.history.empty()) out << "history: " << config.history << "\n";
    if (!config.control_socket.empty()) out << "control socket: " << config.control_socket << "\n";
    if (config.mqtt) out << "mqtt: " << config.mqtt->host << ":" << config.mqtt->port << "\n";
    // Said, not refused: a closed network may be the operator's choice.
    if (config.http) {
        for (const std::string& line : http_exposure_warnings(*config.http)) err << line << "\n";
    }
    return all ? 0 : 2;
}

}  // namespace devhost
