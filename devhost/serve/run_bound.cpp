#include "devhost/serve/run_bound.h"

#include <algorithm>
#include <map>
#include <string>

#include "devhost/serve/controller.h"

namespace devhost {

namespace {

// Loading plug-ins, opening links and the history before the first poll.
constexpr std::chrono::milliseconds kStartAllowance{2000};
// A poll cycle is reckoned at two reads, as the shipped meter's is; a
// device of a type with more would be cut short by the bound and say so in
// the exit status.
constexpr std::int64_t kExchangesPerCycle = 2;
constexpr std::chrono::milliseconds kLongestBound{10LL * 366 * 24 * 3600 * 1000};

}  // namespace

std::chrono::milliseconds cycles_time_bound(const std::vector<PolledDevice>& devices,
                                            std::uint64_t cycles) {
    std::map<std::string, std::int64_t> per_link;  // ms for one cycle of each device on it
    for (const PolledDevice& d : devices) {
        const std::int64_t waits = d.serial ? 2 : 1;
        per_link[d.link] += static_cast<std::int64_t>(d.interval_ms) +
                            kExchangesPerCycle * (waits * static_cast<std::int64_t>(d.timeout_ms) +
                                                  std::max(d.gap_ms, 0));
    }
    std::int64_t longest = 0;
    for (const auto& [link, ms] : per_link) longest = std::max(longest, ms);
    const std::int64_t limit = kLongestBound.count() - kStartAllowance.count();
    if (longest > 0 && cycles > static_cast<std::uint64_t>(limit / longest)) return kLongestBound;
    return kStartAllowance + std::chrono::milliseconds(static_cast<std::int64_t>(cycles) * longest);
}

std::chrono::milliseconds cycles_time_bound(const Controller& controller, std::uint64_t cycles) {
    std::vector<PolledDevice> polled;
    for (const auto& d : controller.devices()) {
        if (!d->active) continue;
        const LinkSettings& link = *d->host->link();
        polled.push_back({link.key(), d->config.interval_ms, link.timeout_ms, link.gap_ms,
                          link.kind != LinkSettings::Kind::Tcp});
    }
    return cycles_time_bound(polled, cycles);
}

}  // namespace devhost
