#include "devhost/http/device_watch.h"

namespace devhost {

namespace {

std::string next_health(const DeviceState& d, const std::string& before, std::uint64_t cycles,
                        std::uint64_t errors) {
    if (!d.polled) return "not polled";
    // A device that completes cycles answers, whatever failed between them.
    if (d.cycles > cycles) return "ok";
    if (d.errors > errors) return "failing";
    return before;
}

}  // namespace

void DeviceWatch::observe(const std::vector<DeviceState>& devices, const std::string& now) {
    for (const DeviceState& d : devices) {
        const auto known = seen_.find(d.data_id);
        Seen& s = seen_[d.data_id];
        if (known == seen_.end()) {
            s.health = next_health(d, "starting", 0, 0);
        } else {
            s.health = next_health(d, s.health, s.cycles, s.errors);
        }
        s.cycles = d.cycles;
        s.errors = d.errors;
        for (auto it = s.since.begin(); it != s.since.end();) {
            it = d.alarms.count(it->first) != 0 ? std::next(it) : s.since.erase(it);
        }
        for (const auto& alarm : d.alarms) s.since.emplace(alarm.first, now);
    }
}

std::string DeviceWatch::health(std::uint32_t data_id) const {
    const auto it = seen_.find(data_id);
    return it == seen_.end() ? "starting" : it->second.health;
}

std::string DeviceWatch::since(std::uint32_t data_id, const std::string& alarm) const {
    const auto it = seen_.find(data_id);
    if (it == seen_.end()) return {};
    const auto a = it->second.since.find(alarm);
    return a == it->second.since.end() ? std::string() : a->second;
}

}  // namespace devhost
