// /api/v1/devices and /api/v1/devices/{data_id}: a device as JSON, its
// snapshot's values each with its unit and the group (phase, line, total)
// it belongs to.
#pragma once

#include <string>
#include <vector>

#include <json/value.h>

#include "devhost/http/device_view.h"
#include "devhost/http/device_watch.h"

namespace devhost {

Json::Value device_json(const DeviceState& d, const DeviceWatch& watch);
Json::Value devices_json(const std::vector<DeviceState>& devices, const DeviceWatch& watch);

}  // namespace devhost
