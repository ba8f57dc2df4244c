#include "devhost/history/history_time.h"

#include <cstdio>
#include <ctime>

#include "devhost/format/time_text.h"

namespace devhost {

namespace {

// "YYYY-MM-DD", then optionally " HH:MM[:SS]" or "THH:MM[:SS]"; the
// number of characters read, 0 when it is no such time.
std::size_t read_local(const std::string& text, std::tm& tm) {
    tm = std::tm{};
    int used = 0;
    if (std::sscanf(text.c_str(), "%4d-%2d-%2d%n", &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &used) !=
            3 ||
        used != 10) {
        return 0;
    }
    std::size_t at = 10;
    if (at < text.size() && (text[at] == ' ' || text[at] == 'T')) {
        int hm = 0;
        if (std::sscanf(text.c_str() + at + 1, "%2d:%2d%n", &tm.tm_hour, &tm.tm_min, &hm) != 2 ||
            hm != 5) {
            return 0;
        }
        at += 1 + 5;
        int s = 0;
        if (at < text.size() && text[at] == ':') {
            if (std::sscanf(text.c_str() + at + 1, "%2d%n", &tm.tm_sec, &s) != 1 || s != 2)
                return 0;
            at += 3;
        }
    }
    if (tm.tm_mon < 1 || tm.tm_mon > 12 || tm.tm_mday < 1 || tm.tm_mday > 31 || tm.tm_hour > 23 ||
        tm.tm_min > 59 || tm.tm_sec > 60) {
        return 0;
    }
    tm.tm_year -= 1900;
    tm.tm_mon -= 1;
    return at;
}

// "Z", "+HH:MM", "+HHMM" or "+HH" (and with "-"); false for anything else.
bool read_offset(const std::string& text, long& seconds) {
    if (text == "Z") {
        seconds = 0;
        return true;
    }
    if (text.size() < 3 || (text[0] != '+' && text[0] != '-')) return false;
    int hours = 0;
    int minutes = 0;
    int used = 0;
    const std::string rest = text.substr(1);
    if (!((std::sscanf(rest.c_str(), "%2d:%2d%n", &hours, &minutes, &used) == 2 && used == 5 &&
           rest.size() == 5) ||
          (std::sscanf(rest.c_str(), "%2d%2d%n", &hours, &minutes, &used) == 2 && used == 4 &&
           rest.size() == 4) ||
          (std::sscanf(rest.c_str(), "%2d%n", &hours, &used) == 1 && used == 2 &&
           rest.size() == 2))) {
        return false;
    }
    if (hours > 23 || minutes > 59) return false;
    seconds = (text[0] == '-' ? -1 : 1) * (hours * 3600L + minutes * 60L);
    return true;
}

}  // namespace

std::optional<PlacedTime> place_local_time(const std::string& stored) {
    std::tm tm{};
    // An empty text reads as nothing at all, which is no time either.
    if (stored.empty() || read_local(stored, tm) != stored.size()) return std::nullopt;
    tm.tm_isdst = -1;  // whichever applied then
    const std::time_t t = std::mktime(&tm);
    if (t == static_cast<std::time_t>(-1)) return std::nullopt;
    return PlacedTime{static_cast<std::int64_t>(t), tm.tm_gmtoff};
}

std::string stored_time_text(const std::string& stored) {
    const std::optional<PlacedTime> placed = place_local_time(stored);
    return placed ? rfc3339_text(placed->epoch, placed->offset_seconds) : stored;
}

std::optional<std::int64_t> parse_time_bound(const std::string& text, std::string& error) {
    std::tm tm{};
    const std::size_t used = read_local(text, tm);
    long offset = 0;
    const bool local = used == text.size();
    if (used == 0 || (!local && !read_offset(text.substr(used), offset))) {
        error = "\"" + text +
                "\" is no time: give YYYY-MM-DD[ HH:MM[:SS]] in local time, or with an offset "
                "(2024-03-05T07:08:09+01:00, ...Z)";
        return std::nullopt;
    }
    if (local) {
        tm.tm_isdst = -1;
        const std::time_t t = std::mktime(&tm);
        return static_cast<std::int64_t>(t);
    }
    return static_cast<std::int64_t>(timegm(&tm)) - offset;
}

}  // namespace devhost
