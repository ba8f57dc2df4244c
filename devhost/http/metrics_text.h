// /metrics: the Prometheus text format (version 0.0.4) of the devices, their
// measurements, and devhost's own parts.
#pragma once

#include <string>
#include <vector>

#include "devhost/http/device_view.h"
#include "devhost/http/host_figures.h"

namespace devhost {

std::string metrics_text(const std::vector<DeviceState>& devices, const HostFigures& host);

// The seconds since the epoch of a local time "2024-03-05 07:08:09"; false
// for any other text.
bool local_time_seconds(const std::string& text, double& seconds);

}  // namespace devhost
