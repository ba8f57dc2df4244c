/*
 * Compares a device's settings with the shape its type's profile gives, and reports each mismatch
 * as a line of text instead of throwing. settings_shape_refusals() does the comparison;
 * device_settings_refusals() puts the configuration's path in front of its lines, and
 * configuration_settings_refusals() gathers them over the devices. selected_mode() reads the mode
 * through the same member_at() and whole_number(), so both agree on what counts as absent and what
 * as a number.
 */
#include "devhost/serve/settings_shape_check.h"

#include <algorithm>
#include <cstddef>
#include <utility>

#include "devhost/link/link_settings.h"
#include "devhost/settings/nearest_name.h"

namespace devhost {

namespace {

std::string joined(const std::vector<std::string>& names) {
    std::string out;
    for (const std::string& n : names) out += (out.empty() ? "" : ", ") + n;
    return out;
}

// `known` is taken by value because it is sorted here for the message; the caller's list keeps its
// order.
std::string unknown_member(const std::string& at, const std::string& name,
                           std::vector<std::string> known) {
    std::sort(known.begin(), known.end());
    std::string line = at + "." + name + ": unknown member";
    if (const std::string near = nearest_name(name, known); !near.empty())
        line += " (did you mean \"" + near + "\"?)";
    return line + "; expected one of " + joined(known);
}

// The member at `path` inside `settings`, or null when any step is absent.
const Json::Value& member_at(const Json::Value& settings, const std::vector<std::string>& path) {
    // Static, so that the reference returned for an absent step outlives the call.
    static const Json::Value none;
    const Json::Value* v = &settings;
    for (const std::string& step : path) {
        if (!v->isObject() || !v->isMember(step)) return none;
        v = &(*v)[step];
    }
    return *v;
}

// Takes an integer, or a string of digits such as "3". A negative number passes only as a JSON
// integer, since a string may hold no sign.
std::optional<int> whole_number(const Json::Value& v) {
    if (v.isInt()) return v.asInt();
    if (!v.isString()) return std::nullopt;
    const std::string text = v.asString();
    // Nine digits at most: 999999999 still fits an int, so std::stoi below cannot overflow.
    if (text.empty() || text.size() > 9) return std::nullopt;
    if (!std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    return std::stoi(text);
}

}  // namespace

std::vector<std::string> settings_shape_refusals(const Json::Value& settings,
                                                 const SettingsShape& shape,
                                                 const std::string& at) {
    std::vector<std::string> out;
    if (!settings.isObject()) return out;
    // The link and the plug-in share one settings object, so a member is known when either of them
    // lists it.
    std::vector<std::string> known = link_setting_members();
    for (const auto& [name, inner] : shape.members) known.push_back(name);
    for (const std::string& name : settings.getMemberNames()) {
        if (std::find(known.begin(), known.end(), name) == known.end()) {
            out.push_back(unknown_member(at, name, known));
            continue;
        }
        const auto inner = shape.members.find(name);
        // An empty inner list means the shape says nothing about what the member holds, so its
        // contents are not looked at.
        if (inner == shape.members.end() || inner->second.empty()) continue;
        const Json::Value& object = settings[name];
        // Only names are checked here; a value that is no object has none and gives no line.
        if (!object.isObject()) continue;
        for (const std::string& member : object.getMemberNames()) {
            if (std::find(inner->second.begin(), inner->second.end(), member) ==
                inner->second.end())
                out.push_back(unknown_member(at + "." + name, member, inner->second));
        }
    }
    if (shape.mode_member.empty()) return out;
    const Json::Value& given = member_at(settings, shape.mode_member);
    // An absent or null mode is no mistake: selected_mode() answers it with the shape's default.
    if (given.isNull()) return out;
    // Built step by step for the message: `at` "devices[0].settings" and the steps "a" and "b"
    // give "devices[0].settings.a.b".
    std::string path = at;
    for (const std::string& step : shape.mode_member) path += "." + step;
    std::string modes;
    for (const int m : shape.modes) modes += (modes.empty() ? "" : ", ") + std::to_string(m);
    const auto mode = whole_number(given);
    if (!mode) {
        out.push_back(path + ": must be a mode number, one of " + modes);
    } else if (std::find(shape.modes.begin(), shape.modes.end(), *mode) == shape.modes.end()) {
        out.push_back(path + ": " + std::to_string(*mode) +
                      " is not a mode the plug-in has; expected one of " + modes);
    }
    return out;
}

std::vector<std::string> device_settings_refusals(const ControllerConfig& config,
                                                  const DeviceConfig& d,
                                                  const DeviceProfile* profile) {
    std::vector<std::string> out;
    // Without a profile or a shape there is nothing to compare with, so no line is given, whatever
    // the settings hold.
    if (profile == nullptr || !profile->settings) return out;
    for (const std::string& line :
         settings_shape_refusals(d.settings, *profile->settings, d.where + ".settings"))
        out.push_back(config.path + ": " + line);
    return out;
}

std::vector<std::string> configuration_settings_refusals(const ControllerConfig& config,
                                                         ProfileShelf& profiles) {
    std::vector<std::string> out;
    for (const DeviceConfig& d : config.devices) {
        for (std::string& line : device_settings_refusals(config, d, profiles.of(d.type).get()))
            out.push_back(std::move(line));
    }
    return out;
}

std::optional<SelectedMode> selected_mode(const Json::Value& settings, const SettingsShape& shape) {
    if (shape.mode_member.empty()) return std::nullopt;
    const Json::Value& given = member_at(settings, shape.mode_member);
    if (given.isNull()) return SelectedMode{shape.default_mode, false};
    // The number is not looked up in shape.modes here; settings_shape_refusals() is what reports a
    // mode outside the list.
    if (const auto mode = whole_number(given)) return SelectedMode{*mode, true};
    return std::nullopt;
}

}  // namespace devhost
