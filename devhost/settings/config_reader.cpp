/*
 * Reads typed values out of one JSON object of the configuration and turns each bad one into a
 * ConfigError that names the file and the member's place. The getters share one pattern: has()
 * decides between the fallback and the given value, which is then checked for type and range, and
 * fail() throws. object() steps down into a nested object with a reader that carries the longer
 * place, so messages stay exact at any depth.
 */
#include "devhost/settings/config_reader.h"

#include <climits>
#include <cmath>
#include <filesystem>
#include <limits>
#include <vector>

#include "devhost/settings/controller_config.h"
#include "devhost/settings/nearest_name.h"

namespace devhost {

ConfigReader::ConfigReader(const Json::Value& object, std::string path, std::string at,
                           std::string base)
    : o_(object), path_(std::move(path)), at_(std::move(at)), base_(std::move(base)) {}

ConfigReader ConfigReader::object(const char* name, const char* expected) const {
    const Json::Value& v = o_[name];
    // An absent or null member passes and gives a reader over null, whose getters then return
    // their fallbacks.
    if (!v.isNull() && !v.isObject()) fail(name, std::string("must be ") + expected);
    return ConfigReader(v, path_, member(name), base_);
}

std::string ConfigReader::member(const std::string& name) const {
    // At the top level the name stands alone; below "http", the name "tls" becomes "http.tls".
    return at_.empty() ? name : at_ + "." + name;
}

// Does not return: the getters convert the value right after their check and rely on this throw.
void ConfigReader::fail(const std::string& name, const std::string& message) const {
    throw ConfigError(path_ + ": " + member(name) + ": " + message);
}

void ConfigReader::fail_here(const std::string& message) const {
    throw ConfigError(path_ + ": " + (at_.empty() ? "" : at_ + ": ") + message);
}

// A member written as null counts as absent, so it takes the fallback. only() still refuses it
// when its name is unknown.
bool ConfigReader::has(const char* name) const { return o_.isMember(name) && !o_[name].isNull(); }

void ConfigReader::only(const std::vector<std::string>& names) const {
    if (!o_.isObject()) return;
    for (const auto& name : o_.getMemberNames()) {
        bool known = false;
        for (const auto& n : names) known = known || name == n;
        if (known) continue;
        std::string list;
        for (const auto& n : names) list += (list.empty() ? "" : ", ") + n;
        const std::string near = nearest_name(name, names);
        fail(name, "is not a member devhost knows" +
                       (near.empty() ? std::string() : " (did you mean \"" + near + "\"?)") +
                       "; expected one of " + list);
    }
}

std::string ConfigReader::text(const char* name, const std::string& fallback,
                               const char* expected) const {
    if (!has(name)) return fallback;
    if (!o_[name].isString()) fail(name, std::string("must be ") + expected);
    return o_[name].asString();
}

std::string ConfigReader::file(const char* name, const std::string& fallback) const {
    const std::string p = text(name, fallback);
    if (p.empty()) {
        // An empty string in the configuration is refused, while an empty fallback is returned as
        // it is and can stand for "no file".
        if (has(name)) fail(name, "must be a path (a non-empty string)");
        return p;
    }
    std::filesystem::path full(p);
    if (full.is_relative()) full = std::filesystem::path(base_) / full;
    // absolute() covers a base that is itself relative. The normalising works on the text alone,
    // so "a/../b" becomes "b" without a look at the disk or its links. A non-empty fallback is
    // resolved in the same way.
    std::string out = std::filesystem::absolute(full).lexically_normal().string();
    check_path(name, out);
    return out;
}

void ConfigReader::check_path(const char* name, const std::string& full) const {
    // C calls end a path at the first NUL, so the file opened would not be the one named.
    if (full.find('\0') != std::string::npos) fail(name, "holds a NUL byte, which no path may");
    // PATH_MAX counts the closing NUL, hence >= here and one less in the message.
    if (full.size() >= PATH_MAX) {
        fail(name, "is " + std::to_string(full.size()) + " bytes long as a full path; one may be " +
                       std::to_string(PATH_MAX - 1) + " at most");
    }
    std::size_t start = 0;
    while (start < full.size()) {
        std::size_t end = full.find('/', start);
        if (end == std::string::npos) end = full.size();
        // Each part between slashes is measured by itself, since a path of allowed length can
        // still hold a name that is too long.
        if (end - start > NAME_MAX) {
            fail(name, "has a part of " + std::to_string(end - start) +
                           " bytes; a file or directory name may be " + std::to_string(NAME_MAX) +
                           " at most");
        }
        start = end + 1;
    }
}

std::int64_t ConfigReader::integer(const char* name, std::int64_t fallback, std::int64_t low,
                                   std::int64_t high, const char* low_means) const {
    if (!has(name)) return fallback;
    const Json::Value& v = o_[name];
    // The type is tested first because asInt64() throws an exception of its own on a value it
    // cannot convert. `low_means` only explains the lower bound in the message: 0 with "off" reads
    // "from 0 (off) to".
    if (!v.isInt64() || v.asInt64() < low || v.asInt64() > high) {
        fail(name, "must be an integer from " + std::to_string(low) +
                       (low_means != nullptr ? std::string(" (") + low_means + ")" : "") + " to " +
                       std::to_string(high));
    }
    return v.asInt64();
}

double ConfigReader::number(const char* name, double fallback, const char* expected) const {
    if (!has(name)) return fallback;
    if (!o_[name].isNumeric()) fail(name, std::string("must be ") + expected);
    return o_[name].asDouble();
}

float ConfigReader::float_number(const char* name, float fallback) const {
    constexpr const char* kExpected = "a number from -3.4e38 to 3.4e38 (a float)";
    const double v = number(name, fallback, kExpected);
    // Checked while still a double, because converting a value beyond float's range is undefined;
    // 1e39 is refused here. The negated form refuses a NaN too.
    if (!(std::fabs(v) <= std::numeric_limits<float>::max()))
        fail(name, std::string("must be ") + kExpected);
    return static_cast<float>(v);
}

bool ConfigReader::flag(const char* name, bool fallback) const {
    if (!has(name)) return fallback;
    if (!o_[name].isBool()) fail(name, "must be true or false");
    return o_[name].asBool();
}

}  // namespace devhost
