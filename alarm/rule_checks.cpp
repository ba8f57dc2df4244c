#include "alarm/rule_checks.h"

#include <iostream>

namespace yd2010 {

bool edited_signal_id(const std::string& id, std::string& edited) {
    if (id.size() < 9) return false;
    edited = id;
    edited[3] = '6';
    edited[8] = '1';
    return true;
}

void check_ai_rules(const AiMap& ai_map, Json::Value& snapshot, const Clock& now,
                    SMDVDevice& host) {
    for (const auto& [key, signal] : ai_map) {
        const std::string id = signal.first;
        const std::string name = signal.second;
        std::string edited;
        if (!edited_signal_id(id, edited)) continue;
        // The inserting lookup: a name the snapshot lacks stands in it as null afterwards.
        const Json::Value& value = snapshot[key];
        if (!value.isNumeric()) continue;
        host.CheckThreshold(edited, name, value.asFloat(), 1);
        check_ao_report(host.ao_setting_map_, edited, id, value.asFloat(), now, host);
    }
}

namespace {
bool compare(const std::string& word, const Json::Value& left, const Json::Value& right,
             bool& result) {
    if (word == "upper") {
        result = left > right;
    } else if (word == "lower") {
        result = left < right;
    } else if (word == "equal") {
        result = left == right;
    } else if (word == "notequal") {
        result = left != right;
    } else {
        return false;
    }
    return true;
}
}  // namespace

void check_alarm_rules(const MobileMaps& maps, Json::Value& snapshot, SMDVDevice& host) {
    std::string line, value_text;
    for (const auto& [key, rule] : maps.rules) {
        const std::string data_name = key.substr(0, key.find('_'));
        const auto comma = rule.find(',');
        const std::string alarm_id = rule.substr(0, comma);
        const std::string comparison = comma == std::string::npos ? rule : rule.substr(comma + 1);
        const int level = host.alarm_level_map_[alarm_id];
        const Json::Value& value = snapshot[data_name];
        const float threshold = host.alarm_value_map_[alarm_id];

        value_text.clear();
        maps.texts.values.append(value_text, value);
        line.assign("dataName:").append(data_name).append(" alarmId:").append(alarm_id);
        line.append(" alarmComp:").append(comparison).append(" level:");
        line.append(std::to_string(level)).append(" realvalue:").append(value_text).append(" vs ");
        maps.texts.thresholds.append(line, threshold);
        line += '\n';
        // One write per line, not flushed: 33 rules would be 33 writes to the
        // log every cycle.
        std::cout.write(line.data(), static_cast<std::streamsize>(line.size()));

        if (level == 0) continue;
        // A measurement that does not exist is no reason to raise an alarm.
        if (!value.isNumeric()) continue;

        const std::string alarm_text = maps.codes[alarm_id] + value_text;
        bool result = false;
        if (!compare(comparison, value, Json::Value(static_cast<double>(threshold)), result)) {
            continue;
        }
        host.CheckThresholdBool(level, alarm_id, alarm_id, maps.names[alarm_id], alarm_text, result,
                                1);
    }
}

}  // namespace yd2010
