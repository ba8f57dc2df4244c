// /metrics: the Prometheus text format (version 0.0.4) of the devices, their
// measurements, and devhost's own parts.
#pragma once

#include <string>
#include <vector>

#include "devhost/http/device_view.h"
#include "devhost/http/host_figures.h"

namespace devhost {

std::string metrics_text(const std::vector<DeviceState>& devices, const HostFigures& host);

}  // namespace devhost
