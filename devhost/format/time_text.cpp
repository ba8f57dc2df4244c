/*
 * Formats a moment from a count of seconds since 1970 plus an offset from UTC; the local functions
 * take that offset from the system's time zone and hand both on to rfc3339_text().
 */
#include "devhost/format/time_text.h"

#include <cstdio>
#include <ctime>

namespace devhost {

std::string rfc3339_text(std::int64_t epoch, long offset_seconds, int milliseconds) {
    // Shifting first lets gmtime_r yield the wall clock: epoch 0 with offset 3600 reads
    // 1970-01-01T01:00:00+01:00.
    const auto wall = static_cast<std::time_t>(epoch + offset_seconds);
    std::tm tm{};
    gmtime_r(&wall, &tm);
    const long minutes = (offset_seconds < 0 ? -offset_seconds : offset_seconds) / 60;
    char fraction[8] = "";
    if (milliseconds >= 0) std::snprintf(fraction, sizeof fraction, ".%03d", milliseconds % 1000);
    char buf[80];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d%s%c%02ld:%02ld",
                  tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                  fraction, offset_seconds < 0 ? '-' : '+', minutes / 60, minutes % 60);
    return buf;
}

std::string local_rfc3339(std::chrono::system_clock::time_point at, bool milliseconds) {
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count();
    // Whole seconds downwards, also before 1970.
    const std::int64_t seconds = ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000);
    const auto t = static_cast<std::time_t>(seconds);
    std::tm local{};
    localtime_r(&t, &local);
    // The fraction is counted from the rounded-down second: -1 ms gives second -1 and 999, never a
    // negative fraction, which would mean no fraction at all.
    return rfc3339_text(seconds, local.tm_gmtoff,
                        milliseconds ? static_cast<int>(ms - seconds * 1000) : -1);
}

std::string local_rfc3339_now() { return local_rfc3339(std::chrono::system_clock::now()); }

}  // namespace devhost
