/*
 * Turns the text of a controller configuration into a ControllerConfig, or throws ConfigError at
 * the first thing it cannot use. load_controller_config reads the file and hands its text to
 * parse_controller_config, which parses strict JSON, refuses unknown top-level members, fills the
 * plain members, lets the mqtt and http parsers read their own sections and then walks the device
 * array. A ConfigReader holds a reference to its JSON object, so the parsed root has to outlive
 * the readers made on it. The file's directory is worked out before any member that names a path,
 * since relative paths are joined to it.
 */
#include "devhost/settings/controller_config.h"

#include <sys/un.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <set>
#include <sstream>

#include "devhost/format/strict_json.h"
#include "devhost/settings/config_reader.h"
#include "devhost/settings/regular_file.h"
#include "devhost/settings/config_members.h"

namespace devhost {

namespace {

// For failures found without a ConfigReader at hand. An empty member drops its part of the
// message: ("a.json", "", "must hold a JSON object") gives "a.json: must hold a JSON object".
[[noreturn]] void fail(const std::string& path, const std::string& member,
                       const std::string& message) {
    throw ConfigError(path + ": " + (member.empty() ? "" : member + ": ") + message);
}

// Absolute: devhost enters working_dir before it opens the plug-ins, the
// history and the control socket, and a path taken from a relative
// configuration path would then point elsewhere.
std::string directory_of(const std::string& path) {
    const auto slash = path.rfind('/');
    // "c.json" gives ".", "/c.json" gives "/" (substr(0, 0) would be empty) and "/etc/d/c.json"
    // gives "/etc/d". The result is never empty, so dir[0] below can be read.
    const std::string dir = slash == std::string::npos ? "."
                            : slash == 0               ? "/"
                                                       : path.substr(0, slash);
    if (dir[0] == '/') return dir;
    // With an error_code a failed lookup of the current directory does not throw; the relative
    // directory is then returned as it is.
    std::error_code error;
    const auto absolute = std::filesystem::absolute(dir, error);
    if (error) return dir;
    std::string out = absolute.lexically_normal().string();
    // Normalising "/srv/app/." leaves "/srv/app/"; the slash goes because resolve() adds its own.
    // The size test keeps "/" from becoming empty.
    if (out.size() > 1 && out.back() == '/') out.pop_back();
    return out;
}

// An empty path stays empty: that is how history and control_socket remain "none" instead of
// turning into the base directory.
std::string resolve(const std::string& base, const std::string& p) {
    if (p.empty() || p[0] == '/') return p;
    return base + "/" + p;
}

// Without '/' and '.' a plug-in name cannot lead into another directory. The cast is needed
// because isalnum is undefined for negative char values.
bool plain_name(const std::string& s) {
    if (s.empty()) return false;
    for (char c : s) {
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-')) return false;
    }
    return true;
}

// The keys of these four maps are free names, so only() is applied to the entries that have
// members of their own and not to the maps. jsoncpp gives no member names for null, so a map left
// out stays empty.
void read_device_maps(const ConfigReader& d, DeviceConfig& dev) {
    const ConfigReader levels = d.object("alarm_levels");
    for (const auto& key : levels.json().getMemberNames()) {
        // integer() would take null for an absent member and return the fallback 0; this refuses
        // {"x": null} instead of recording a level nobody wrote.
        if (!levels.has(key.c_str())) levels.fail(key, "must be an integer");
        dev.alarm_levels[key] = static_cast<int>(levels.integer(
            key.c_str(), 0, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
    }
    const ConfigReader values = d.object("alarm_values");
    for (const auto& key : values.json().getMemberNames()) {
        dev.alarm_values[key] = values.float_number(key.c_str(), 0);
    }
    const ConfigReader ao = d.object("ao_settings");
    for (const auto& key : ao.json().getMemberNames()) {
        const ConfigReader a = ao.object(key.c_str());
        if (!a.json().isObject()) ao.fail(key, "must be an object");
        a.only(config_members_at("devices[].ao_settings.*"));
        SMDVDevice::BAOSetting s;
        // The enable flag is set only when the member is given, which tells a written 0 from an
        // absent member: {"delta": 0} enables delta with 0 and leaves percent and the period as
        // BAOSetting initialises them.
        const auto number = [&](const char* name, float& out, bool& enable) {
            if (!a.has(name)) return;
            const float v = a.float_number(name, 0);
            if (v < 0) a.fail(name, "must be a number of 0 or more");
            out = v;
            enable = true;
        };
        number("delta", s.delta, s.delta_enable);
        number("percent", s.percent, s.percent_enable);
        number("period_minutes", s.period_minutes, s.period_enable);
        dev.ao_settings[key] = s;
    }
    const ConfigReader limits = d.object("thresholds");
    for (const auto& key : limits.json().getMemberNames()) {
        const ConfigReader t =
            limits.object(key.c_str(), "an object with \"above\" and/or \"below\"");
        if (!t.json().isObject()) {
            limits.fail(key, "must be an object with \"above\" and/or \"below\"");
        }
        t.only(config_members_at("devices[].thresholds.*"));
        ThresholdLimits l;
        // The fallback 0 never becomes a limit: number() is called only once has() has seen the
        // member, and a side left out keeps its initial state.
        if (t.has("above")) l.above = t.number("above", 0);
        if (t.has("below")) l.below = t.number("below", 0);
        dev.thresholds[key] = l;
    }
}

DeviceConfig read_device(const ConfigReader& d) {
    d.only(config_members_at("devices[]"));
    DeviceConfig dev;
    // An absent type and one that is not a string both become "", which plain_name refuses, so
    // they get the same message as a badly spelt name.
    const std::string type = d.value("type").isString() ? d.value("type").asString() : "";
    if (!plain_name(type)) {
        d.fail("type",
               "must name a plug-in: letters, digits, '_' or '-', its file's name without \".so\"");
    }
    dev.type = type;
    // 0 is a valid id, so the fallback of integer() could not reveal a missing one; the member is
    // asked for first. The upper bound is the largest uint32_t, so the cast keeps the value.
    if (!d.has("data_id")) d.fail("data_id", "must be an integer from 0 to 4294967295");
    dev.data_id = static_cast<std::uint32_t>(d.integer("data_id", 0, 0, 4294967295LL));
    dev.interval_ms =
        static_cast<int>(d.integer("interval_ms", dev.interval_ms, 0, 86400000, "back to back"));
    if (!d.value("settings").isObject()) d.fail("settings", "must be an object");
    // Copied, because the parsed root is local to parse_controller_config and is gone when the
    // DeviceConfig is used.
    dev.settings = d.value("settings");
    read_device_maps(d, dev);
    return dev;
}

// The link members are checked here, before any plug-in is loaded; whether
// devices on one link agree on it is known only once each device has its own
// default baud rate (Controller::set_up).
void check_link(const ConfigReader& d, const DeviceConfig& dev) {
    std::string error;
    if (!parse_link_settings(dev.settings, 0, error)) d.fail("settings", error);
}

Json::Value parse_json(const std::string& text, const std::string& path) {
    // People write these files, and comments are how they say why.
    StrictJsonOptions options;
    options.comments = true;
    Json::Value root;
    StrictJsonError error;
    if (!read_strict_json(text, options, root, error)) fail(path, error.member, error.message);
    // Looking up a member by name needs an object, so a top-level array or number has to be
    // refused before root is indexed.
    if (!root.isObject()) fail(path, "", "must hold a JSON object");
    return root;
}

}  // namespace

ControllerConfig parse_controller_config(const std::string& text, const std::string& path,
                                         const std::string& default_plugin_dir) {
    const Json::Value root = parse_json(text, path);
    const std::string base = directory_of(path);
    const ConfigReader r(root, path, "", base);
    r.only(config_members_at(""));

    ControllerConfig c;
    c.path = path;
    // The check runs on the joined path, since a short relative name can pass a length limit once
    // the directory stands before it. Fallbacks take the same way, so a relative
    // default_plugin_dir also starts at the configuration's directory.
    const auto path_member = [&](const char* name, const std::string& fallback) {
        std::string full = resolve(base, r.text(name, fallback, "a path (a string)"));
        r.check_path(name, full);
        return full;
    };
    c.plugin_dir = path_member("plugin_dir", default_plugin_dir);
    c.plugin_log = path_member("plugin_log", "devhost-plugin.log");
    // At most 1 TiB. The shift is done in 64 bits, as 1 << 40 would overflow an int.
    c.plugin_log_max_bytes = r.integer("plugin_log_max_bytes", c.plugin_log_max_bytes, 0,
                                       std::int64_t{1} << 40, "no bound");
    c.working_dir = path_member("working_dir", ".");
    c.history = path_member("history", "");
    c.control_socket = path_member("control_socket", "");
    // One byte of sun_path is kept for the terminating NUL: with Linux's 108 bytes, 107 remain for
    // the path.
    constexpr std::size_t kLongestSocket = sizeof(sockaddr_un{}.sun_path) - 1;
    if (c.control_socket.size() > kLongestSocket) {
        r.fail("control_socket", "is " + std::to_string(c.control_socket.size()) +
                                     " bytes long as a full path; a socket's may be " +
                                     std::to_string(kLongestSocket) + " at most");
    }
    c.history_keep_rows =
        static_cast<int>(r.integer("history_keep_rows", c.history_keep_rows, 1, 100000000));
    c.history_commit_ms = static_cast<int>(
        r.integer("history_commit_ms", c.history_commit_ms, 0, 10000, "commit at once"));
    c.mqtt = parse_mqtt_config(root, path, base);
    c.http = parse_http_config(root, path, base);

    const Json::Value& devices = root["devices"];
    // An absent "devices" reads as null and is refused here too, since null is no array.
    if (!devices.isArray() || devices.empty()) {
        fail(path, "devices", "must be a non-empty array of device objects");
    }
    std::set<std::uint32_t> ids;
    for (Json::ArrayIndex i = 0; i < devices.size(); ++i) {
        const std::string at = "devices[" + std::to_string(i) + "]";
        if (!devices[i].isObject()) fail(path, at, "must be an object");
        const ConfigReader d(devices[i], path, at, base);
        DeviceConfig dev = read_device(d);
        dev.where = at;
        // insert() reports false for an id already in the set, so the later device is blamed: with
        // ids 7, 3, 7 the message names devices[2].
        if (!ids.insert(dev.data_id).second) {
            d.fail("data_id",
                   "the data id " + std::to_string(dev.data_id) + " is used by an earlier device");
        }
        check_link(d, dev);
        c.devices.push_back(std::move(dev));
    }
    return c;
}

ControllerConfig load_controller_config(const std::string& path,
                                        const std::string& default_plugin_dir) {
    std::string why;
    const auto text = read_regular_file(path, why);
    if (!text) fail(path, "", "cannot be read: " + why);
    return parse_controller_config(*text, path, default_plugin_dir);
}

}  // namespace devhost
