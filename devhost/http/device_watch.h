// What the server learns of its devices by looking at them again and
// again: since when each of their alarms stands. The controller keeps the
// standing alarms, not their history; the server looks every second and at
// every request.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "devhost/http/device_view.h"

namespace devhost {

class DeviceWatch {
public:
    // `now`: the local time, as the alarms' times read ("2026-12-18T09:30:00").
    void observe(const std::vector<DeviceState>& devices, const std::string& now);

    // When the server first saw the alarm standing; "" for one it has not seen.
    std::string since(std::uint32_t data_id, const std::string& alarm) const;

private:
    struct Seen {
        std::map<std::string, std::string> since;  // standing alarm -> first seen
    };
    std::map<std::uint32_t, Seen> seen_;
};

}  // namespace devhost
