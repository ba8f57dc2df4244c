/*
 * Turns the members of thresholdSetting into map entries, with the convention deciding which of
 * two loaders runs. Mode 3 walks the alarms by key and joins three id fields into one code text;
 * mode 5 empties four maps and refills them from a table of member names. The map structs hold
 * references, so passing them by value still writes into the caller's maps.
 */
#include "config/threshold_settings.h"

#include <array>
#include <cstddef>
#include <iostream>

#include "config/device_settings.h"
#include "config/setting_text.h"

namespace yd2010 {

namespace {

// One threshold level: the three members it is read from, the digits that make its alarm id, and
// the side on which a recovery value counts as beyond. With ID "12" the Up2 row gives the alarm id
// "12002".
struct Level {
    const char* value;
    const char* recovery;
    const char* alarm_level;
    const char* suffix;
    bool upper;
};

// Up, Up2, Low, Low2: the order of the maps in level_maps.
constexpr Level kLevels[] = {
    {"UpValue", "UpReconverValue", "UpAlarmLevel", "001", true},
    {"Up2Value", "Up2ReconverValue", "Up2AlarmLevel", "002", true},
    {"LowValue", "LowReconverValue", "LowAlarmLevel", "003", false},
    {"Low2Value", "Low2ReconverValue", "Low2AlarmLevel", "004", false},
};

// A recovery value beyond its threshold would clear the alarm the cycle
// after it is raised and raise it again the next, while the value stands
// still: such an alarm clears at the threshold itself, and the person who
// wrote the settings is told.
float sound_recovery(const Level& level, const std::string& name, float threshold, float recovery) {
    // Equality is not beyond: an upper threshold of 80 accepts a recovery of 80 or 75 as written,
    // while 85 is reported and replaced by 80.
    const bool beyond = level.upper ? recovery > threshold : recovery < threshold;
    if (!beyond) return recovery;
    std::cout << "thresholdSetting " << name << ": " << level.recovery << " " << recovery
              << (level.upper ? " is above " : " is below ") << level.value << " " << threshold
              << ", the alarm clears at " << threshold << std::endl;
    return threshold;
}
constexpr std::size_t kLevelCount = sizeof kLevels / sizeof kLevels[0];

// Must keep the order of kLevels, because the loader pairs row i with map i; otherwise one level's
// thresholds would land in another's map.
std::array<ThresholdMap*, kLevelCount> level_maps(const ThresholdMaps& maps) {
    return {&maps.up, &maps.up2, &maps.low, &maps.low2};
}

// The member's text, or "" when it is not given: both mean no value here.
std::string given_text(const Json::Value& entry, const char* name) {
    const Json::Value& member = entry[name];
    return is_given(member) ? member.asString() : std::string();
}

// Stores the level when all three members are given and non-empty, so a signal may use Up and Low
// alone. A text without a number still counts as given and is read as 0.
void load_level(const Json::Value& entry, const Level& level, const std::string& id,
                const std::string& name, ThresholdMap& map) {
    const Json::Value& value = entry[level.value];
    const Json::Value& recovery = entry[level.recovery];
    const Json::Value& alarm_level = entry[level.alarm_level];
    if (!is_given(value) || !is_given(recovery) || !is_given(alarm_level)) return;
    const std::string value_text = value.asString();
    const std::string recovery_text = recovery.asString();
    const std::string level_text = alarm_level.asString();
    if (value_text.empty() || recovery_text.empty() || level_text.empty()) return;
    const float threshold = setting_float(value_text);
    const float recovery_value =
        sound_recovery(level, name, threshold, setting_float(recovery_text));
    // When two entries share a SignalName, the later one replaces the levels it gives and the
    // earlier one's other levels remain.
    map[name] = ThresholdEntry(id + level.suffix, threshold, recovery_value, false,
                               setting_int(level_text));
}

}  // namespace

void load_mobile_alarm_settings(const Json::Value& settings, std::uint32_t data_id,
                                MobileAlarmMaps maps) {
    std::cout << "here 1" << std::endl;
    const Json::Value& alarms = settings["thresholdSetting"];
    if (!is_given(alarms)) return;
    std::cout << "here 2" << std::endl;
    for (auto it = alarms.begin(); it != alarms.end(); ++it) {
        const std::string key = it.key().asString();
        std::cout << "here " << key << std::endl;
        // By name, as the alarm is known to the host; an array of alarms has
        // no names and is refused here by jsoncpp.
        const Json::Value& alarm = alarms[key];
        if (!alarm.isObject()) continue;

        const Json::Value& signal_name = alarm["SignalName"];
        if (is_given(signal_name)) maps.name[key] = signal_name.asString();

        std::string code;
        // The semicolon is added even for a missing field, so that positions hold: "7", no ID and
        // "2" give "7;;2;".
        for (const char* field : {"NMAlarmID", "ID", "SignalNumber"}) {
            const Json::Value& member = alarm[field];
            if (is_given(member)) {
                code += member.asString();
            } else {
                std::cout << data_id << " " << field << " is missing" << std::endl;
            }
            code += ';';
        }
        // Indexing inserts a zero entry for a key the host maps lack, so afterwards both contain
        // this alarm.
        std::cout << "mobile:" << key << ":" << code << " level:" << maps.host_level[key]
                  << " value:" << maps.host_value[key] << std::endl;
        maps.code[key] = code;
    }
}

void load_threshold_maps(const Json::Value& settings, ThresholdMaps maps) {
    const auto targets = level_maps(maps);
    // Cleared before the settings are looked at, so a missing thresholdSetting leaves the maps
    // empty instead of keeping earlier thresholds.
    for (ThresholdMap* map : targets) map->clear();
    const Json::Value& signals = settings["thresholdSetting"];
    if (!signals.isObject()) return;
    for (const Json::Value& entry : signals) {
        if (!entry.isObject()) continue;
        const std::string id = given_text(entry, "ID");
        if (id.empty()) continue;
        const std::string name = given_text(entry, "SignalName");
        if (name.empty()) continue;
        for (std::size_t i = 0; i < kLevelCount; ++i) {
            load_level(entry, kLevels[i], id, name, *targets[i]);
        }
    }
}

void load_threshold_settings(const Json::Value& settings, int b_mode, std::uint32_t data_id,
                             MobileAlarmMaps mobile, ThresholdMaps thresholds) {
    if (b_mode == kModeMobile) {
        load_mobile_alarm_settings(settings, data_id, mobile);
    } else if (b_mode == kModeThresholds) {
        load_threshold_maps(settings, thresholds);
    }
}

}  // namespace yd2010
