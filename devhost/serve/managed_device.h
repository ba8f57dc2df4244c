// A device as the controller keeps it: the plug-in's object, the host that
// serves it, and its place in its link's schedule.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "devhost/profile/device_profile.h"
#include "devhost/settings/controller_config.h"
#include "devhost/serve/live_host.h"
#include "devhost/serve/trace_switch.h"
#include "host/sp_modbus.h"

namespace devhost {

struct ManagedDevice {
    DeviceConfig config;
    std::unique_ptr<SMDSPDevice> device;
    // How its codes and values read; nullptr when its plug-in ships none.
    std::shared_ptr<const DeviceProfile> profile;
    SPModbus* modbus = nullptr;
    std::unique_ptr<LiveHost> host;
    bool active = false;  // false when InitSetting failed: never polled
    // Its exchanges go to the event log frame by frame; switched from any thread.
    TraceSwitch trace;

    // Owned by the link's thread.
    std::chrono::steady_clock::time_point next_poll{};
    int failures_in_a_row = 0;
    bool started = false;
    std::uint64_t shown_records = 0;  // the device's records at the view's last snapshot
    bool snapshot_refused = false;    // its snapshot text was not JSON, and that was said
};

}  // namespace devhost
