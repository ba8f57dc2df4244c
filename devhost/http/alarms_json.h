// The alarms as the API gives them: each with its alarm id, signal, level,
// value and times as members, not only as a text. /api/v1/alarms holds the
// standing alarms of every device, most urgent first, and the latest
// changes; /api/v1/devices gives each device's in the same order.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <json/value.h>

#include "devhost/http/device_view.h"
#include "devhost/serve/alarm_log.h"

namespace devhost {

// id, signal, level (null for none), value (null for none), raised, restored.
Json::Value alarm_facts_json(const AlarmFacts& facts);

// A device's standing alarms by key, most urgent first (more_urgent), in key
// order where that tells two apart.
std::vector<std::pair<const std::string*, AlarmFacts>> standing_in_order(const DeviceState& d);

// {"standing": [...], "changes": [...], "changes_total", "changes_dropped",
// "changes_kept"}: the standing alarms of `devices` across them, most
// urgent first, each with its data_id, key, text and unit (the profile's,
// "" for none); the changes oldest first, each with its seq, data_id,
// change ("raised" or "cleared") and cleared (null while it stands).
Json::Value alarms_json(const std::vector<DeviceState>& devices, const AlarmLog::Latest& changes);

}  // namespace devhost
