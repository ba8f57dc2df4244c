// Per-signal upper and lower thresholds with recovery values: each entry is
// an alarm that stands from the cycle its threshold is reached until the
// cycle its recovery value is reached.
#pragma once

#include <map>
#include <string>
#include <tuple>

#include <json/value.h>

#include "alarm/float_text.h"
#include "alarm/snapshot_members.h"
#include "host/smd_vdevice.h"

namespace yd2010 {

// Signal name -> (alarm id, threshold, recovery value, active, alarm level).
using ThresholdMap = std::map<std::string, std::tuple<std::string, float, float, bool, int>>;

// What a device keeps from one check to the next so that a cycle's 132
// reports build their texts without a heap allocation.
struct ThresholdTexts {
    SnapshotMembers members;  // of the snapshot the cycle's maps are checked against
    FloatTexts floats;
    std::string alarm_text;
};

// Updates each entry's active flag from the snapshot's members and reports
// every entry whose measurement is a number; others keep their state and are
// not reported. `texts.members` must have been read from the snapshot since
// it last changed.
void check_threshold_map(ThresholdMap& map, bool upper, SMDVDevice& host, ThresholdTexts& texts);

// The same against a snapshot read here.
void check_threshold_map(ThresholdMap& map, bool upper, const Json::Value& snapshot,
                         SMDVDevice& host, ThresholdTexts& texts);

}  // namespace yd2010
