// How a device is doing, judged from its own poll cycles, once per cycle,
// so that every reader (the view, the page, the API, /metrics, MQTT,
// `ctl status`) sees the same answer however often it asks.
//
// The rule: a device is "starting" until its first poll ends; "ok" once a
// cycle completes; "failing" after kFailedCyclesToFail polls in a row end
// without a completed cycle, and ok again after one good cycle. Its values
// are stale while it is failing, and whenever its last good cycle is older
// than kStaleIntervals of its interval (at least kStaleFloor): a device
// that is neither answered nor polled, because its link hangs, goes stale
// as surely as one that fails.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace devhost {

enum class HealthState { Starting, Ok, Failing, NotPolled };

// "starting", "ok", "failing", "not polled".
const char* health_name(HealthState state);

struct DeviceHealth {
    using Clock = std::chrono::system_clock;

    static constexpr int kFailedCyclesToFail = 3;
    static constexpr int kStaleIntervals = 3;
    static constexpr std::chrono::seconds kStaleFloor{3};

    HealthState state = HealthState::Starting;
    int failed_in_a_row = 0;
    // The end of the last completed cycle: of this run, or the stored
    // record's own time when the device was handed that back at start.
    std::optional<Clock::time_point> last_good;
    bool last_good_restored = false;  // last_good is the stored record's
    // When the state last changed, by the controller's clock.
    std::optional<Clock::time_point> since;

    // How long after its last good cycle a device's values are stale.
    static std::chrono::milliseconds stale_after(std::chrono::milliseconds interval);

    // The judgement at the end of every poll; true when the state changed.
    bool cycle_completed(Clock::time_point now);
    bool cycle_failed(Clock::time_point now);
    // A stored record handed back at start: its values are as old as its time.
    void restored(Clock::time_point record_time);

    bool stale(std::chrono::milliseconds interval, Clock::time_point now) const;
    // Seconds since the last good cycle; nullopt when there never was one.
    std::optional<double> age_seconds(Clock::time_point now) const;
};

}  // namespace devhost
