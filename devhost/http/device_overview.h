// /api/v1/devices?view=overview: a device as the page's overview row shows
// it, a few hundred bytes rather than its whole snapshot, so that a page of
// a hundred meters refreshed every second costs what its table shows; and
// the full form of the few devices whose cards are open, in the same reply.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <json/value.h>

#include "devhost/http/device_view.h"
#include "devhost/http/device_watch.h"

namespace devhost {

// Its state, its last good cycle, how many alarms stand, and the values
// whose profile gives them a role (the phase voltages, the total power).
Json::Value device_overview_json(const DeviceState& d);

struct OverviewQuery {
    bool overview = false;            // view=overview; false: the plain list
    std::vector<std::uint32_t> full;  // full=12,13: these in full beside it
};

// The query of /api/v1/devices; false with `why` for a name or value it
// does not take, said as the one who wrote the URL can fix it.
bool parse_overview_query(const std::map<std::string, std::string>& query, OverviewQuery& out,
                          std::string& why);

// The reply to view=overview: "devices" in overview form, "full" those of
// `full` the controller has, as /api/v1/devices/{data_id} gives them.
Json::Value devices_overview_json(const std::vector<DeviceState>& devices,
                                  const std::vector<std::uint32_t>& full, const DeviceWatch& watch);

}  // namespace devhost
