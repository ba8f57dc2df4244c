// How devhost writes a time, in every output alike: RFC 3339 with the
// controller's local time of day and its offset from UTC, numeric also for
// UTC, so that a reader anywhere places it: 2026-12-19T05:41:17+08:00.
// Fractions of a second only where devhost measures below a second (the
// event log's host calls, a frame's sending and arrival).
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace devhost {

// The time `epoch` as the clock of a place `offset_seconds` east of UTC
// shows it, with that offset; `milliseconds` 0 to 999, or -1 for none.
std::string rfc3339_text(std::int64_t epoch, long offset_seconds, int milliseconds = -1);

// `at` in the controller's time zone (TZ), with the offset that applied then.
std::string local_rfc3339(std::chrono::system_clock::time_point at, bool milliseconds = false);
std::string local_rfc3339_now();

}  // namespace devhost
