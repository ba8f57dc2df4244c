/*
 * Checks a configuration by setting up its devices without polling them, and answers with an exit
 * status. The arguments, the user, the configuration and its working directory come first, and a
 * failure in one of them ends the check with 2. Each device is then made from its plug-in, given
 * its settings, and judged by them, by its serial port and by the rule file its plug-in reported.
 * The links of the devices that pass are gathered in one set, whose size goes into the descriptor
 * budget. The optional probe runs only once all of this has passed.
 */
#include "devhost/serve/check_command.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <algorithm>
#include <set>
#include <sstream>
#include <string>

#include "devhost/link/link_settings.h"
#include "devhost/serve/device_access.h"
#include "devhost/serve/device_probe.h"
#include "devhost/serve/settings_shape_check.h"
#include "devhost/serve/stdout_capture.h"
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

// A final newline adds no empty line: "a\nb" and "a\nb\n" both give two.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

bool starts_with(const std::string& text, const std::string& prefix) {
    // An empty prefix matches nothing; otherwise a shape that leaves a trace prefix empty would
    // claim every line.
    return !prefix.empty() && text.compare(0, prefix.size(), prefix) == 0;
}

// What the plug-in said while it took its settings: the rule file it took,
// where it looked, and the rest of its lines, which tell what it loaded.
struct SettingsTrace {
    // Unset when no line told of a rule file, which is not the same as a plug-in saying it found
    // none.
    std::optional<std::string> rule_file;  // "" for none found
    std::vector<std::string> searched;
    std::vector<std::string> said;
};

// Without a shape no line can be told apart, so all of them end up in said.
SettingsTrace read_trace(const std::string& text, const SettingsShape* shape) {
    SettingsTrace t;
    for (const std::string& line : lines_of(text)) {
        if (shape != nullptr && starts_with(line, shape->rule_search_trace)) {
            t.searched.push_back(line.substr(shape->rule_search_trace.size()));
            continue;
        }
        // Unlike a search line, this one stays among the said lines too. If several match, the
        // last one counts.
        if (shape != nullptr && starts_with(line, shape->rule_file_trace))
            t.rule_file = line.substr(shape->rule_file_trace.size());
        t.said.push_back(line);
    }
    return t;
}

std::string joined(const std::vector<std::string>& names) {
    std::string out;
    for (const std::string& n : names) out += (out.empty() ? "" : ", ") + n;
    return out;
}

// One device as run would set it up, against a host that does nothing: the
// lines that say how it would be polled and what its plug-in took, or the
// reasons it would not be.
bool check_device(const ControllerConfig& config, const DeviceConfig& d, const RunUser& user,
                  PluginLoader& plugins, ProfileShelf& profiles, std::set<std::string>& links,
                  std::ostream& out, std::ostream& err) {
    const std::string where = config.path + ": " + d.where;
    MadeDevice made;
    std::shared_ptr<const DeviceProfile> profile;
    try {
        made = make_device(plugins, d, config.path);
        profile = profiles.of(d.type);
    } catch (const ConfigError& e) {
        err << e.what() << "\n";
        return false;
    }
    // Points into the profile, which the shared pointer above keeps alive until the function
    // returns.
    const SettingsShape* shape = profile && profile->settings ? &*profile->settings : nullptr;
    bool ok = true;
    // From here on most failures only clear ok, so that one check shows as many of a device's
    // faults as it can.
    for (const std::string& line : device_settings_refusals(config, d, profile.get())) {
        err << line << "\n";
        ok = false;
    }
    SPModbus* modbus = made.modbus;
    DeviceHost nothing;
    // The host has to be in place before InitSetting, since the plug-in may call it while taking
    // its settings.
    modbus->InstallHost(&nothing);
    give_host_members(*modbus, d);
    std::string said;
    try {
        // What the plug-in prints is the only source for the rule file and the search places
        // below. If InitSetting throws, said stays empty and the trace with it.
        said = capture_stdout([&] { modbus->InitSetting(d.settings); });
    } catch (const std::exception& e) {
        err << where << " (data id " << d.data_id << "): its settings fail: " << e.what() << "\n";
        ok = false;
    }
    std::string error;
    // Read after InitSetting, so the baud rate passed is the one the device holds by then. It is
    // parsed even if InitSetting threw, to report a fault in the link settings as well.
    const auto link = parse_link_settings(d.settings, modbus->baud_rate_, error);
    // The host is declared after the device and so destroyed before it; taking it back here keeps
    // the device from being left with a pointer to a dead host.
    modbus->InstallHost(nullptr);
    // Nothing further can be judged without a link, so this failure returns at once.
    if (!link) {
        err << where << ".settings: " << error << "\n";
        return false;
    }
    if (link->kind == LinkSettings::Kind::Serial) {
        if (const std::string refusal =
                device_access_refusal(link->port, user, d.where + ".settings.port");
            !refusal.empty()) {
            err << config.path << ": " << refusal << "\n";
            ok = false;
        }
    }
    const SettingsTrace trace = read_trace(said, shape);
    // A plain pair, not an optional: GCC's -Wmaybe-uninitialized misreads
    // an optional of a struct built by a conditional.
    SelectedMode mode_seen;
    bool has_mode = false;
    if (shape != nullptr) {
        if (const auto m = selected_mode(d.settings, *shape)) {
            mode_seen = *m;
            has_mode = true;
        }
    }
    const SelectedMode* mode = has_mode ? &mode_seen : nullptr;
    // Only a plug-in that said it found no rule file gets here; one that said nothing about it is
    // not held to have none. A mode set also means that shape is not null.
    if (mode && trace.rule_file && trace.rule_file->empty() &&
        std::find(shape->modes_needing_rules.begin(), shape->modes_needing_rules.end(),
                  mode->mode) != shape->modes_needing_rules.end()) {
        // A mode chosen is a promise of alarms; the default one may be
        // taken for the readings alone, so that is said, not refused.
        err << where << ": " << (mode->given ? "" : "warning: ") << "mode " << mode->mode
            << (mode->given ? "" : " (the default)")
            << " raises alarms from a rule file only, and none was found from "
            << config.working_dir << "; put one at "
            << (trace.searched.empty() ? "the place the plug-in looks" : joined(trace.searched))
            << " (the first found is taken), or choose another mode\n";
        // A mode that was given and needs rules fails the device, while the same mode taken by
        // default prints the warning and leaves ok as it was.
        if (mode->given) ok = false;
    }
    if (!ok) return false;
    // Reached only by a device that passed. Two devices with the same link key count as one link.
    links.insert(link->key());
    out << d.where << ": " << d.type << " data id " << d.data_id << " on " << link->describe()
        << ", every " << d.interval_ms << " ms\n";
    if (trace.rule_file) {
        out << "  rule file: " << (trace.rule_file->empty() ? "none" : *trace.rule_file);
        if (mode) out << " (mode " << mode->mode << ")";
        out << "\n";
    }
    for (const std::string& line : trace.said) out << "  plug-in: " << line << "\n";
    return true;
}

}  // namespace

int check_command(const std::vector<std::string>& args, const std::string& run_user,
                  const std::string& default_plugin_dir, std::size_t control_clients,
                  std::ostream& out, std::ostream& err, bool probe) {
    // A leading dash is taken for a misplaced option, not for a configuration's name.
    if (args.size() != 1 || args[0].empty() || args[0][0] == '-') {
        err << "usage: devhost check CONFIG [--user NAME] [--probe]\n";
        return 2;
    }
    std::string user_error;
    const auto user = find_run_user(run_user, user_error);
    if (!user) {
        err << "devhost: " << user_error << "\n";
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
    // Shared by all the devices of the loop below, as is the set of links.
    PluginLoader plugins(config.plugin_dir);
    ProfileShelf profiles(config.plugin_dir);
    bool all = true;
    std::set<std::string> links;
    // The call stands left of the && so that it runs for each device, even after an earlier one
    // has failed.
    for (const DeviceConfig& d : config.devices)
        all = check_device(config, d, *user, plugins, profiles, links, out, err) && all;
    // The links counted are those of the devices that passed, so with a refused device the budget
    // may be judged on fewer links than are configured.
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
    // A refused device or budget ends in 2 without a probe. Otherwise the status is the probe's
    // own, or 0 when none was asked for.
    if (!all) return 2;
    return probe ? probe_devices(config, control_clients, out, err) : 0;
}

}  // namespace devhost
