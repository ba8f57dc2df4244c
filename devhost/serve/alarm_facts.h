// What an alarm is beside its text: the alarm and the signal it is about,
// how severe, the value that raised it and when. The plug-in's calls give
// them in pieces and, for its mobile convention, give no signal name of
// their own: the host's threshold settings name the signal.
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>

#include <json/value.h>

namespace devhost {

struct AlarmFacts {
    std::string id;      // the alarm id, or the signal id of a host limit
    std::string signal;  // the measurement's name
    // As the plug-in passed it to CheckThresholdBool, a larger one more
    // severe; none for a host limit (CheckThreshold passes no level).
    std::optional<int> level;
    std::optional<double> value;  // none when the plug-in's texts hold no number
    std::chrono::system_clock::time_point raised{};
    bool restored = false;  // raised by the stored record handed back at start
};

// The alarm id -> signal name of `settings.thresholdSetting`, the host's
// threshold settings as every device is handed them: {"2001": {"SignalName":
// "..."}}. Members that are no object or name no signal are left out.
std::map<std::string, std::string> threshold_signal_names(const Json::Value& settings);

// The facts of a CheckThresholdBool call, but for its times. A call that
// names its alarm for its signal (signal_name == alarm_id) takes the name
// the threshold settings give it; its value is `value_text` where that is a
// number, else the number that ends `alarm_text` (after its last ';'), as
// the mobile convention writes its texts.
AlarmFacts threshold_bool_facts(int level, const std::string& signal_name,
                                const std::string& alarm_id, const std::string& value_text,
                                const std::string& alarm_text,
                                const std::map<std::string, std::string>& signal_names);

// The whole of `text` as a number; none for any other text.
std::optional<double> number_in(const std::string& text);

// The order an operator reads standing alarms in: the most severe first
// (no level after every level), then the oldest first.
bool more_urgent(const AlarmFacts& a, const AlarmFacts& b);

}  // namespace devhost
