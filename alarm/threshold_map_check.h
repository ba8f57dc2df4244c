// Per-signal upper and lower thresholds with recovery values: each entry is
// an alarm that stands from the cycle its threshold is reached until the
// cycle its recovery value is reached.
#pragma once

#include <map>
#include <string>
#include <tuple>

#include <json/value.h>

#include "alarm/float_text.h"
#include "host/smd_vdevice.h"

namespace yd2010 {

// Signal name -> (alarm id, threshold, recovery value, active, alarm level).
using ThresholdMap = std::map<std::string, std::tuple<std::string, float, float, bool, int>>;

// What a device keeps from one check to the next so that a cycle's 132
// reports build their texts without a heap allocation.
struct ThresholdTexts {
    FloatTexts floats;
    std::string value_text;
    std::string alarm_text;
};

// Updates each entry's active flag from the snapshot and reports every entry
// whose measurement is a number; others keep their state and are not reported.
void check_threshold_map(ThresholdMap& map, bool upper, const Json::Value& snapshot,
                         SMDVDevice& host, ThresholdTexts& texts);

}  // namespace yd2010
