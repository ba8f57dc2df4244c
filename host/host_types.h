// Small value types shared by the host framework and every device plug-in.
#pragma once

#include <cstdint>
#include <string>

#include <boost/date_time/posix_time/posix_time_types.hpp>

// One threshold result that a host collects during a poll cycle and checks
// as a batch at its end. Devices never add entries; the host does.
struct rule_value {
    std::string signal_id;
    float value = 0.0f;
    int level = 0;
    bool state = false;
};

enum EnumParity : int {
    PARITY_NONE = 0,
    PARITY_ODD = 1,
    PARITY_EVEN = 2,
};

// The controller that owns serial devices; devices only hold a weak reference.
class SMDController;

// The host's calendar record of a time stamp, as it travels inside device
// records: exactly 7 bytes, year little-endian first.
struct __attribute__((packed)) ttime {
    std::uint16_t year;
    std::uint8_t month;
    std::uint8_t day;
    std::uint8_t hour;
    std::uint8_t minute;
    std::uint8_t second;
};
static_assert(sizeof(ttime) == 7, "the host time record is 7 bytes on every target");

// A special value (not-a-date-time, infinities) has no calendar fields and
// gives an all-zero record rather than an exception.
inline ttime get_ttime(const boost::posix_time::ptime& t) {
    ttime r{};
    if (t.is_special()) return r;
    const auto d = t.date();
    const auto tod = t.time_of_day();
    r.year = static_cast<std::uint16_t>(d.year());
    r.month = static_cast<std::uint8_t>(d.month().as_number());
    r.day = static_cast<std::uint8_t>(d.day());
    r.hour = static_cast<std::uint8_t>(tod.hours());
    r.minute = static_cast<std::uint8_t>(tod.minutes());
    r.second = static_cast<std::uint8_t>(tod.seconds());
    return r;
}
