/*
 * Gathers what is known of an alarm from the pieces a plug-in passes, with threshold settings
 * supplying a missing signal name and the alarm's text a missing value, and gives alarms their
 * order.
 */
#include "devhost/serve/alarm_facts.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace devhost {

std::map<std::string, std::string> threshold_signal_names(const Json::Value& settings) {
    std::map<std::string, std::string> names;
    if (!settings.isObject()) return names;
    const Json::Value& thresholds = settings["thresholdSetting"];
    if (!thresholds.isObject()) return names;
    for (auto it = thresholds.begin(); it != thresholds.end(); ++it) {
        if (!it->isObject()) continue;
        const Json::Value& name = (*it)["SignalName"];
        if (name.isString() && !name.asString().empty()) names[it.name()] = name.asString();
    }
    return names;
}

std::optional<double> number_in(const std::string& text) {
    // strtod skips leading spaces by itself, so " 12" has to be turned away here.
    if (text.empty() || text.front() == ' ') return std::nullopt;
    errno = 0;
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    // "12 V" stops strtod before the end, "1e999" sets ERANGE, and "nan" or "inf" parse but are
    // not finite.
    if (end != text.c_str() + text.size() || errno == ERANGE || !std::isfinite(v)) {
        return std::nullopt;
    }
    return v;
}

AlarmFacts threshold_bool_facts(int level, const std::string& signal_name,
                                const std::string& alarm_id, const std::string& value_text,
                                const std::string& alarm_text,
                                const std::map<std::string, std::string>& signal_names) {
    AlarmFacts f;
    f.id = alarm_id;
    f.signal = signal_name;
    if (signal_name == alarm_id) {
        const auto named = signal_names.find(alarm_id);
        if (named != signal_names.end()) f.signal = named->second;
    }
    f.level = level;
    f.value = number_in(value_text);
    if (!f.value) {
        // A text ending in ";251.3" gives 251.3; one without a semicolon leaves the value unset.
        const std::size_t semicolon = alarm_text.rfind(';');
        if (semicolon != std::string::npos) f.value = number_in(alarm_text.substr(semicolon + 1));
    }
    return f;
}

bool more_urgent(const AlarmFacts& a, const AlarmFacts& b) {
    if (a.level != b.level) {
        // Levels that differ include at most one missing, so a comes first exactly when it has
        // one.
        if (!a.level || !b.level) return a.level.has_value();
        return *a.level > *b.level;
    }
    return a.raised < b.raised;
}

}  // namespace devhost
