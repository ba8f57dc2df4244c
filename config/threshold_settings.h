// The per-alarm settings under thresholdSetting: alarm codes and names for
// the mobile convention (mode 3), and the four per-signal threshold maps of
// mode 5.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <tuple>

#include <json/value.h>

namespace yd2010 {

// (alarm id, threshold, recovery value, active, alarm level).
using ThresholdEntry = std::tuple<std::string, float, float, bool, int>;
// Signal name -> threshold entry of one level.
using ThresholdMap = std::map<std::string, ThresholdEntry>;

struct MobileAlarmMaps {
    std::map<std::string, std::string>& code;  // alarm id -> "NMAlarmID;ID;SignalNumber;"
    std::map<std::string, std::string>& name;  // alarm id -> signal name
    // The host's levels and thresholds, only shown next to each alarm.
    std::map<std::string, int>& host_level;
    std::map<std::string, float>& host_value;
};

struct ThresholdMaps {
    ThresholdMap& up;
    ThresholdMap& up2;
    ThresholdMap& low;
    ThresholdMap& low2;
};

// Mode 3: adds each alarm's code text and signal name; earlier entries stay
// unless replaced. A missing code field is reported and left empty.
void load_mobile_alarm_settings(const Json::Value& settings, std::uint32_t data_id,
                                MobileAlarmMaps maps);

// Mode 5: rebuilds the four maps, so every alarm starts inactive. Entries
// and levels whose required members are missing or empty are skipped. A
// recovery value on the far side of its threshold (above an upper one, below
// a lower one) is taken as the threshold itself, with a line that says so.
void load_threshold_maps(const Json::Value& settings, ThresholdMaps maps);

// The threshold stage of the settings for the device's convention; other
// conventions than 3 and 5 take nothing from thresholdSetting.
void load_threshold_settings(const Json::Value& settings, int b_mode, std::uint32_t data_id,
                             MobileAlarmMaps mobile, ThresholdMaps thresholds);

}  // namespace yd2010
