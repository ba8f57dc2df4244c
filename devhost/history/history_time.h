// The times of `devhost history`: the stored record times, which are the
// controller's local time without an offset, placed on the time line, and
// the bounds --since and --until that select them.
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
std::optional<PlacedTime> place_local_time(const std::string& stored);

// The stored time as devhost writes times (format/time_text.h), with the
// offset that applied then: "2024-03-05T07:08:09+01:00". A stored text
// that is no time is given back as it is.
std::string stored_time_text(const std::string& stored);

// A bound as the operator writes it: "2024-03-05", "2024-03-05 07:08",
// "2024-03-05 07:08:09" or with a T for the space, in local time, or with
// an explicit offset ("Z", "+01:00", "-0500"). Seconds since the epoch, or
// nothing with `error` saying what is expected.
std::optional<std::int64_t> parse_time_bound(const std::string& text, std::string& error);

}  // namespace devhost
