// /metrics: the Prometheus text format (version 0.0.4) of the devices, their
// measurements, the server and the process.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "devhost/http/device_view.h"
#include "devhost/http/device_watch.h"
#include "devhost/http/process_figures.h"

namespace devhost {

struct ServerFigures {
    std::uint64_t requests = 0;
    std::uint64_t refused = 0;  // turned away: every client slot busy
};

std::string metrics_text(const std::vector<DeviceState>& devices, const ProcessFigures& process,
                         const ServerFigures& server);

// The seconds since the epoch of a local time "2024-03-05 07:08:09"; false
// for any other text.
bool local_time_seconds(const std::string& text, double& seconds);

}  // namespace devhost
