/*
 * Keeps a device's health as a small state machine: the end of a poll moves it, and the questions
 * about staleness and age only read it. The two cycle calls return true just when the state
 * changes, so a repeated result reports nothing new.
 */
#include "devhost/serve/device_health.h"

#include <algorithm>

namespace devhost {

const char* health_name(HealthState state) {
    switch (state) {
        case HealthState::Starting:
            return "starting";
        case HealthState::Ok:
            return "ok";
        case HealthState::Failing:
            return "failing";
        case HealthState::NotPolled:
            return "not polled";
    }
    return "starting";
}

std::chrono::milliseconds DeviceHealth::stale_after(std::chrono::milliseconds interval) {
    // An interval of 500 ms gives 1.5 s, raised to the floor of 3 s; one of 5 s gives 15 s.
    return std::max<std::chrono::milliseconds>(interval * kStaleIntervals, kStaleFloor);
}

bool DeviceHealth::cycle_completed(Clock::time_point now) {
    failed_in_a_row = 0;
    last_good = now;
    last_good_restored = false;
    if (state == HealthState::Ok) return false;
    state = HealthState::Ok;
    since = now;
    return true;
}

bool DeviceHealth::cycle_failed(Clock::time_point now) {
    ++failed_in_a_row;
    // The third failure in a row changes the state; later ones still count but leave since at the
    // moment the device began failing.
    if (state == HealthState::Failing || failed_in_a_row < kFailedCyclesToFail) return false;
    state = HealthState::Failing;
    since = now;
    return true;
}

void DeviceHealth::restored(Clock::time_point record_time) {
    last_good = record_time;
    last_good_restored = true;
}

bool DeviceHealth::stale(std::chrono::milliseconds interval, Clock::time_point now) const {
    if (state == HealthState::NotPolled) return false;
    if (state == HealthState::Failing || !last_good) return true;
    return now - *last_good > stale_after(interval);
}

std::optional<double> DeviceHealth::age_seconds(Clock::time_point now) const {
    if (!last_good) return std::nullopt;
    return std::chrono::duration<double>(now - *last_good).count();
}

}  // namespace devhost
