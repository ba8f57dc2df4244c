/*
 * Reads the controller's JSON configuration into a ControllerConfig; a member it refuses ends the
 * parse with a ConfigError that names the file and the member. The loader reads the whole file and
 * passes its text on to the parser, which resolves paths against the file's directory, leaves the
 * MQTT section to its own parser and then takes the devices in order. Two tables span that loop,
 * the data ids and the links seen so far, so each device is checked against those before it.
 */
#include "controller/controller_config.h"

#include <cctype>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>

#include <json/reader.h>

namespace devhost {

namespace {

// An empty member drops out of the message, for faults of the file as a whole. The call does not
// return, so code after a failed check can rely on the condition it tested.
[[noreturn]] void fail(const std::string& path, const std::string& member,
                       const std::string& message) {
    throw ConfigError(path + ": " + (member.empty() ? "" : member + ": ") + message);
}

// Absolute: devhost enters working_dir before it opens the plug-ins, the
// history and the control socket, and a path taken from a relative
// configuration path would then point elsewhere.
std::string directory_of(const std::string& path) {
    // "devhost.json" has no slash and gives ".", "/devhost.json" gives "/", and
    // "/etc/devhost/a.json" gives "/etc/devhost".
    const auto slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    if (dir[0] == '/') return dir;
    std::error_code error;
    const auto absolute = std::filesystem::absolute(dir, error);
    if (error) return dir;
    std::string out = absolute.lexically_normal().string();
    // Normalizing "/srv/site/." leaves "/srv/site/"; the last slash goes because resolve adds its
    // own. A lone "/" is kept.
    if (out.size() > 1 && out.back() == '/') out.pop_back();
    return out;
}

// An empty path stays empty instead of becoming the base directory, so a history or control_socket
// that was left out can still be told from a given one.
std::string resolve(const std::string& base, const std::string& p) {
    if (p.empty() || p[0] == '/') return p;
    return base + "/" + p;
}

// Null counts as absent and takes the fallback, while an empty string is returned as written.
std::string optional_path(const Json::Value& root, const char* name, const std::string& path,
                          const std::string& fallback) {
    if (!root.isMember(name) || root[name].isNull()) return fallback;
    if (!root[name].isString()) fail(path, name, "must be a path (a string)");
    return root[name].asString();
}

// Neither '/' nor '.' passes, so a type cannot carry a path or a file extension. The cast is
// needed because isalnum is undefined for negative char values.
bool plain_name(const std::string& s) {
    if (s.empty()) return false;
    for (char c : s) {
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-')) return false;
    }
    return true;
}

// Null passes, so a section may be left out: getMemberNames returns an empty list for null and the
// loops over it do nothing.
void require_object(const Json::Value& v, const std::string& path, const std::string& member) {
    if (!v.isNull() && !v.isObject()) fail(path, member, "must be an object");
}

void read_device_maps(const Json::Value& d, const std::string& path, const std::string& at,
                      DeviceConfig& dev) {
    const Json::Value& levels = d["alarm_levels"];
    require_object(levels, path, at + ".alarm_levels");
    for (const auto& key : levels.getMemberNames()) {
        // isIntegral goes by the value, not the notation: 3.0 is accepted and 3.5 refused.
        if (!levels[key].isIntegral()) fail(path, at + ".alarm_levels." + key, "must be an integer");
        dev.alarm_levels[key] = levels[key].asInt();
    }
    const Json::Value& values = d["alarm_values"];
    require_object(values, path, at + ".alarm_values");
    for (const auto& key : values.getMemberNames()) {
        if (!values[key].isNumeric()) fail(path, at + ".alarm_values." + key, "must be a number");
        dev.alarm_values[key] = values[key].asFloat();
    }
    const Json::Value& ao = d["ao_settings"];
    require_object(ao, path, at + ".ao_settings");
    for (const auto& key : ao.getMemberNames()) {
        const Json::Value& a = ao[key];
        const std::string m = at + ".ao_settings." + key;
        if (!a.isObject()) fail(path, m, "must be an object");
        SMDVDevice::BAOSetting s;
        // Giving a member also switches its limit on, so a delta of 0 is enabled and differs from
        // a delta left out, whose flag keeps its default.
        auto number = [&](const char* name, float& out, bool& enable) {
            if (!a.isMember(name) || a[name].isNull()) return;
            if (!a[name].isNumeric() || a[name].asDouble() < 0) {
                fail(path, m + "." + name, "must be a number of 0 or more");
            }
            out = a[name].asFloat();
            enable = true;
        };
        number("delta", s.delta, s.delta_enable);
        number("percent", s.percent, s.percent_enable);
        number("period_minutes", s.period_minutes, s.period_enable);
        dev.ao_settings[key] = s;
    }
    const Json::Value& limits = d["thresholds"];
    require_object(limits, path, at + ".thresholds");
    for (const auto& key : limits.getMemberNames()) {
        const Json::Value& t = limits[key];
        const std::string m = at + ".thresholds." + key;
        if (!t.isObject()) fail(path, m, "must be an object with \"above\" and/or \"below\"");
        // A side that is absent or null keeps the default of ThresholdLimits, and an object with
        // neither side is still stored.
        ThresholdLimits l;
        for (const char* side : {"above", "below"}) {
            if (!t.isMember(side) || t[side].isNull()) continue;
            if (!t[side].isNumeric()) fail(path, m + "." + side, "must be a number");
            (std::string(side) == "above" ? l.above : l.below) = t[side].asDouble();
        }
        dev.thresholds[key] = l;
    }
}

}  // namespace

ControllerConfig parse_controller_config(const std::string& text, const std::string& path,
                                         const std::string& default_plugin_dir) {
    Json::CharReaderBuilder builder;
    builder["collectComments"] = false;
    Json::Value root;
    std::string errors;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    if (!reader->parse(text.data(), text.data() + text.size(), &root, &errors)) {
        fail(path, "", "not valid JSON: " + errors);
    }
    if (!root.isObject()) fail(path, "", "must hold a JSON object");

    const std::string base = directory_of(path);
    ControllerConfig c;
    c.path = path;
    // Fallbacks are resolved like written paths, so a relative default plug-in directory also
    // counts from the configuration file's directory.
    c.plugin_dir = resolve(base, optional_path(root, "plugin_dir", path, default_plugin_dir));
    c.plugin_log = resolve(base, optional_path(root, "plugin_log", path, "devhost-plugin.log"));
    c.working_dir = resolve(base, optional_path(root, "working_dir", path, "."));
    c.history = resolve(base, optional_path(root, "history", path, ""));
    c.control_socket = resolve(base, optional_path(root, "control_socket", path, ""));
    if (root.isMember("history_keep_rows") && !root["history_keep_rows"].isNull()) {
        const Json::Value& k = root["history_keep_rows"];
        // The type test must come first, since asLargestInt throws on values such as a string or
        // an object; the range test then guarantees that asInt fits.
        if (!k.isInt64() || k.asLargestInt() < 1 || k.asLargestInt() > 100000000) {
            fail(path, "history_keep_rows", "must be an integer from 1 to 100000000");
        }
        c.history_keep_rows = k.asInt();
    }
    if (root.isMember("history_commit_ms") && !root["history_commit_ms"].isNull()) {
        const Json::Value& k = root["history_commit_ms"];
        if (!k.isInt64() || k.asLargestInt() < 0 || k.asLargestInt() > 10000) {
            fail(path, "history_commit_ms", "must be an integer from 0 (commit at once) to 10000");
        }
        c.history_commit_ms = k.asInt();
    }
    c.mqtt = parse_mqtt_config(root, path, base);

    const Json::Value& devices = root["devices"];
    if (!devices.isArray() || devices.empty()) {
        fail(path, "devices", "must be a non-empty array of device objects");
    }
    std::set<std::uint32_t> ids;
    std::map<std::string, std::pair<std::string, LinkSettings>> links;
    for (Json::ArrayIndex i = 0; i < devices.size(); ++i) {
        const Json::Value& d = devices[i];
        DeviceConfig dev;
        dev.where = "devices[" + std::to_string(i) + "]";
        // A reference into dev, valid for messages until dev is moved into the list at the end of
        // the pass; links therefore stores a copy.
        const std::string& at = dev.where;
        if (!d.isObject()) fail(path, at, "must be an object");
        if (!d["type"].isString() || !plain_name(d["type"].asString())) {
            fail(path, at + ".type",
                 "must name a plug-in: letters, digits, '_' or '-', such as \"yd2010\"");
        }
        dev.type = d["type"].asString();
        // The bounds are those of a 32-bit unsigned id, so asUInt below cannot overflow.
        if (!d["data_id"].isInt64() || d["data_id"].asLargestInt() < 0 ||
            d["data_id"].asLargestInt() > 4294967295LL) {
            fail(path, at + ".data_id", "must be an integer from 0 to 4294967295");
        }
        dev.data_id = d["data_id"].asUInt();
        // insert tells through second whether the id was new, which makes the lookup and the
        // registration one step.
        if (!ids.insert(dev.data_id).second) {
            fail(path, at + ".data_id", "the data id " + std::to_string(dev.data_id) +
                                            " is used by an earlier device");
        }
        if (d.isMember("interval_ms") && !d["interval_ms"].isNull()) {
            const Json::Value& iv = d["interval_ms"];
            if (!iv.isInt64() || iv.asLargestInt() < 0 || iv.asLargestInt() > 86400000) {
                fail(path, at + ".interval_ms",
                     "must be an integer from 0 (back to back) to 86400000");
            }
            dev.interval_ms = iv.asInt();
        }
        if (!d["settings"].isObject()) fail(path, at + ".settings", "must be an object");
        dev.settings = d["settings"];
        std::string error;
        // The device's own default baud rate is applied when it is created;
        // here only the members are checked.
        const auto link = parse_link_settings(dev.settings, 9600, error);
        if (!link) fail(path, at + ".settings", error);
        // Devices with equal link keys share one line, so their settings must agree. A device that
        // is alone on its link passes without a comparison.
        const auto known = links.find(link->key());
        if (known != links.end() && !known->second.second.same_line(*link)) {
            fail(path, at + ".settings",
                 "shares its link " + link->describe() + " with " + known->second.first +
                     " but sets it up differently (baud, parity, bits, timeout, gap and RS-485 "
                     "members must agree)");
        }
        // emplace leaves an existing entry alone, so a later conflict is reported against the
        // first device on the link, not the most recent one.
        links.emplace(link->key(), std::make_pair(at, *link));
        read_device_maps(d, path, at, dev);
        c.devices.push_back(std::move(dev));
    }
    return c;
}

ControllerConfig load_controller_config(const std::string& path,
                                        const std::string& default_plugin_dir) {
    std::ifstream in(path, std::ios::binary);
    if (!in) fail(path, "", "cannot be read");
    std::ostringstream text;
    // An empty file adds nothing to the text, and the parser then refuses it as invalid JSON.
    text << in.rdbuf();
    return parse_controller_config(text.str(), path, default_plugin_dir);
}

}  // namespace devhost
