/*
 * Keeps, for each device, the time a standing alarm was first seen, and drops the alarm once a
 * look no longer finds it.
 */
#include "devhost/http/device_watch.h"

namespace devhost {

void DeviceWatch::observe(const std::vector<DeviceState>& devices, const std::string& now) {
    for (const DeviceState& d : devices) {
        Seen& s = seen_[d.data_id];
        for (auto it = s.since.begin(); it != s.since.end();) {
            it = d.alarms.count(it->first) != 0 ? std::next(it) : s.since.erase(it);
        }
        // emplace() leaves an alarm already noted with its earlier time; one that cleared and came
        // back starts anew.
        for (const auto& alarm : d.alarms) s.since.emplace(alarm.first, now);
    }
}

std::string DeviceWatch::since(std::uint32_t data_id, const std::string& alarm) const {
    const auto it = seen_.find(data_id);
    if (it == seen_.end()) return {};
    const auto a = it->second.since.find(alarm);
    return a == it->second.since.end() ? std::string() : a->second;
}

}  // namespace devhost
