// The alarm checks whose rules come from the device's rule file: the unicom
// convention reports each [AI] signal's value, the mobile convention compares
// each [ALARM] rule with its threshold.
#pragma once

#include <map>
#include <string>
#include <utility>

#include <json/value.h>

#include "alarm/analog_report.h"
#include "alarm/mobile_rules.h"
#include "host/smd_vdevice.h"

namespace yd2010 {

// Snapshot name -> (signal id, signal name).
using AiMap = std::map<std::string, std::pair<std::string, std::string>>;

// The id under which the host keeps a signal's threshold: the fourth
// character becomes '6' and the ninth '1'. Ids shorter than nine characters
// have no such form.
bool edited_signal_id(const std::string& id, std::string& edited);

// Unicom: every [AI] signal whose measurement is a number goes to the host's
// threshold check and to the analog report check.
void check_ai_rules(const AiMap& ai_map, Json::Value& snapshot, const Clock& now, SMDVDevice& host);

struct MobileMaps {
    std::map<std::string, std::string>& codes;  // alarm id -> code text
    std::map<std::string, std::string>& names;  // alarm id -> signal name
    // The [ALARM] rules (key -> "alarmId,comparison"), kept from cycle to
    // cycle, as they followed the rule map with `numbers`.
    MobileRules& parsed;
};

// Mobile: each rule is traced; a rule with a level, a numeric measurement and
// a known comparison word reports its comparison to the host. A rule reads
// its measurement from `numbers`, or else from the snapshot.
void check_alarm_rules(const MobileMaps& maps, Json::Value& snapshot,
                       const SnapshotNumbers& numbers, SMDVDevice& host);

}  // namespace yd2010
