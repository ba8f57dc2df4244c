// The times of the history: the stored record times, which are the
// controller's local time without an offset, placed on the time line (by
// the instant stored beside them, or by the time zone's rules for rows
// stored before devhost kept it) and written out with the offset that
// applied then; and the bounds that select records, read alike for
// `devhost history --since/--until` and for the web API's `since=` and
// `until=`.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace devhost {

// A stored time ("2024-03-05 07:08:09") as the controller's local time:
// seconds since the epoch and the offset from UTC that applied then.
struct PlacedTime {
    std::int64_t epoch = 0;
    long offset_seconds = 0;
};
// Where the clocks went back and the local time came twice, the text alone
// cannot tell which it was: the first is taken (summer time).
std::optional<PlacedTime> place_local_time(const std::string& stored);

// The instant of a record stamped with the local time `stored` and handed
// to devhost at `handed_at` (seconds since the epoch): where the local time
// came twice, the one nearer to `handed_at`, as a device stamps its record
// as it hands it over. None for a text that is no time or a local time the
// clocks skipped.
std::optional<std::int64_t> record_instant(const std::string& stored, std::int64_t handed_at);

// A stored time with the instant stored beside it: its offset is the local
// time's distance from that instant, whatever the zone now says. Without
// one, as place_local_time.
std::optional<PlacedTime> place_stored_time(const std::string& stored,
                                            std::optional<std::int64_t> instant);

// The stored time as devhost writes times (format/time_text.h), with the
// offset that applied then: "2024-03-05T07:08:09+01:00". A stored text
// that is no time is given back as it is.
std::string stored_time_text(const std::string& stored,
                             std::optional<std::int64_t> instant = std::nullopt);

// The minute of an instant (seconds since the epoch / 60, floored), by
// which the history's summary keeps its records: by instant, so that the
// hour the clocks repeat is two hours of minutes.
std::int64_t minute_of(std::int64_t epoch);

// Which end of a range a bound is: a bound that names a day or a minute
// takes it in whole, from its first second as `since`, to its last as
// `until`, so that since=until=2026-12-19 selects that day.
enum class BoundEnd { Since, Until };

// A bound as the operator writes it, both inclusive:
//   2026-12-19                       a whole day, local time
//   2026-12-19 05:41, ...T05:41      a whole minute, local time
//   2026-12-19 05:41:17, ...T05:41:17 (a fraction of a second allowed)
//   any of the times with its offset: Z, +08:00, +0800 (RFC 3339)
//   1797655277                       seconds since the epoch
// The first (Since) or last (Until) second it takes in, or nothing with
// `error` saying why and what is expected. A local time the clocks skipped
// begins (Since) at the first second after the skip and ends (Until) at
// the last before it; one that came twice begins at its first coming and
// ends at its second, so that no record of it is left out.
std::optional<std::int64_t> parse_time_bound(const std::string& text, BoundEnd end,
                                             std::string& error);

// The controller's calendar: the first second of the local hour, and of
// the local day, that `epoch` lies in. An hour the clocks put back over
// comes twice, each its own hour; a day across a change of the clock is 23
// or 25 hours long, and one whose midnight was skipped begins after the skip.
std::int64_t local_hour_start(std::int64_t epoch);
std::int64_t local_day_start(std::int64_t epoch);
// The offset from UTC that applied at `epoch`, in seconds east.
long utc_offset_at(std::int64_t epoch);

// The least stored text a record of `epoch` or later can hold, and the
// greatest one of `epoch` or earlier, for the rows without an instant: an
// index on the stored text finds them, also where the clocks went back and
// local times repeat.
std::string least_stored_time_from(std::int64_t epoch);
std::string greatest_stored_time_until(std::int64_t epoch);

}  // namespace devhost
