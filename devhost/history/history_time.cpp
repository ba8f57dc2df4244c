#include "devhost/history/history_time.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <limits>

#include "devhost/format/time_text.h"

namespace devhost {

namespace {

const char* const kExpected =
    "give a date (2026-12-19, the whole day), a local time (2026-12-19 05:41 or "
    "2026-12-19T05:41:17), one with its offset from UTC (2026-12-19T05:41:17+08:00, "
    "...+0800 or ...Z) or seconds since the epoch";

class Reader {
public:
    explicit Reader(const std::string& text) : s_(text) {}
    bool done() const { return at_ == s_.size(); }
    char peek() const { return done() ? '\0' : s_[at_]; }
    bool take(char c) {
        if (peek() != c) return false;
        ++at_;
        return true;
    }
    // Exactly `n` digits.
    bool number(int n, int& out) {
        if (s_.size() - at_ < static_cast<std::size_t>(n)) return false;
        int v = 0;
        for (int i = 0; i < n; ++i) {
            const char c = s_[at_ + static_cast<std::size_t>(i)];
            if (c < '0' || c > '9') return false;
            v = v * 10 + (c - '0');
        }
        at_ += static_cast<std::size_t>(n);
        out = v;
        return true;
    }
    // One digit or more; true when any of them is not 0.
    bool fraction(bool& nonzero) {
        const std::size_t from = at_;
        nonzero = false;
        while (!done() && s_[at_] >= '0' && s_[at_] <= '9') nonzero |= s_[at_++] != '0';
        return at_ != from;
    }

private:
    const std::string& s_;
    std::size_t at_ = 0;
};

bool all_digits(const std::string& s) {
    if (s.empty() || s.size() > 12) return false;
    for (const char c : s) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

int days_in_month(int year, int month) {
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : days[month - 1];
}

enum class Precision { Day, Minute, Second };

struct Written {
    std::tm fields{};  // tm_year and tm_mon as std::tm counts them
    Precision precision = Precision::Day;
    bool fraction = false;  // part of a second after the seconds
    bool has_offset = false;
    long offset = 0;
};

// What is wrong with `text` as a written time, or "" with `w` filled.
std::string read_written(const std::string& text, Written& w) {
    Reader r(text);
    int year = 0, month = 0, day = 0;
    if (!r.number(4, year) || !r.take('-') || !r.number(2, month) || !r.take('-') ||
        !r.number(2, day)) {
        return "not a date and time";
    }
    if (month < 1 || month > 12) return "months are 01 to 12";
    if (day < 1 || day > days_in_month(year, month)) {
        char why[64];
        std::snprintf(why, sizeof why, "%04d-%02d has %d days", year, month,
                      days_in_month(year, month));
        return why;
    }
    w.fields.tm_year = year - 1900;
    w.fields.tm_mon = month - 1;
    w.fields.tm_mday = day;
    if (r.done()) return "";
    const char after_date = r.peek();
    if (after_date == '+' || after_date == '-' || after_date == 'Z' || after_date == 'z') {
        return "a date is local time, without an offset";
    }
    if (!r.take(' ') && !r.take('T') && !r.take('t')) return "not a date and time";
    int hour = 0, minute = 0, second = 0;
    if (!r.number(2, hour) || !r.take(':') || !r.number(2, minute)) {
        return "a time of day is HH:MM or HH:MM:SS";
    }
    w.precision = Precision::Minute;
    if (r.take(':')) {
        if (!r.number(2, second)) return "a time of day is HH:MM or HH:MM:SS";
        w.precision = Precision::Second;
        if ((r.take('.') || r.take(',')) && !r.fraction(w.fraction)) {
            return "no digits after the seconds' point";
        }
    }
    if (hour > 23) return "hours are 00 to 23";
    if (minute > 59) return "minutes are 00 to 59";
    if (second > 59) return "seconds are 00 to 59";
    w.fields.tm_hour = hour;
    w.fields.tm_min = minute;
    w.fields.tm_sec = second;
    if (r.done()) return "";
    w.has_offset = true;
    if (r.take('Z') || r.take('z')) return r.done() ? "" : "nothing may follow the offset";
    const char sign = r.peek();
    if (!r.take('+') && !r.take('-')) return "an offset is Z, +HH:MM or +HHMM";
    int oh = 0, om = 0;
    if (!r.number(2, oh)) return "an offset is Z, +HH:MM or +HHMM";
    if (!r.done()) {
        r.take(':');
        if (!r.number(2, om) || !r.done()) return "an offset is Z, +HH:MM or +HHMM";
    }
    if (oh > 23 || om > 59) return "an offset is at most 23:59";
    w.offset = (sign == '-' ? -1 : 1) * (oh * 3600L + om * 60L);
    return "";
}

// The controller's time_t, 32 bits on Debian 12's armhf, ends in 2038: a
// time beyond it is turned as its end is, which no record passes.
std::int64_t within_time_t(std::int64_t epoch) {
    constexpr auto kLast = static_cast<std::int64_t>(std::numeric_limits<std::time_t>::max());
    constexpr auto kFirst = static_cast<std::int64_t>(std::numeric_limits<std::time_t>::min());
    return std::clamp(epoch, kFirst + 86400, kLast - 86400);
}

// Seconds since the epoch of a UTC calendar time, in 64 bits whatever
// time_t holds; a day of the month past its last is the next month's.
std::int64_t utc_seconds(const std::tm& tm) {
    std::int64_t y = tm.tm_year + 1900L;
    const int m = tm.tm_mon + 1;
    y -= m <= 2 ? 1 : 0;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const std::int64_t yoe = y - era * 400;
    const std::int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + tm.tm_mday - 1;
    const std::int64_t days = era * 146097 + yoe * 365 + yoe / 4 - yoe / 100 + doy - 719468;
    return days * 86400 + tm.tm_hour * 3600L + tm.tm_min * 60L + tm.tm_sec;
}

std::string stored_form(std::int64_t wall) {
    const auto t = static_cast<std::time_t>(within_time_t(wall));
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", tm.tm_year + 1900,
                  tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    return buf;
}

long offset_at(std::int64_t epoch) {
    const auto t = static_cast<std::time_t>(within_time_t(epoch));
    std::tm tm{};
    localtime_r(&t, &tm);
    return tm.tm_gmtoff;
}

// Clocks are put back by at most this much at once.
constexpr std::int64_t kLargestShift = 2 * 3600;
// Offsets from UTC are less than a day, and a zone changes its offset at
// most once in two days.
constexpr std::int64_t kDay = 86400;

// The instants at which the local clock reads `wall` (a local time counted
// as though it were UTC): one; two, earlier first, where the clocks went
// back over it; or none where they skipped it, `after_skip` then being the
// first instant past the skip. localtime_r alone, never mktime: glibc's
// mktime reads the zone afresh on every call under a lock that the thread
// sanitizer does not see, and its choice for a repeated time can depend
// on what it was asked last.
struct LocalInstants {
    int count = 0;
    std::int64_t at[2] = {0, 0};
    std::int64_t after_skip = 0;
};

LocalInstants instants_of(std::int64_t wall) {
    const long before = offset_at(wall - kDay);
    const long after = offset_at(wall + kDay);
    LocalInstants r;
    // The greater offset reaches the reading at the earlier instant.
    for (const long o : {std::max(before, after), std::min(before, after)}) {
        const std::int64_t t = wall - o;
        if (offset_at(t) == o && (r.count == 0 || r.at[0] != t)) r.at[r.count++] = t;
    }
    if (r.count == 0) {
        // Skipped: the clock jumps forward somewhere in (lo, hi].
        std::int64_t lo = wall - after;
        std::int64_t hi = wall - before;
        while (hi - lo > 1) {
            const std::int64_t mid = lo + (hi - lo) / 2;
            (offset_at(mid) == after ? hi : lo) = mid;
        }
        r.after_skip = hi;
    }
    return r;
}

// A stored text, a whole second without an offset, as its local time
// counted as though it were UTC.
std::optional<std::int64_t> stored_wall(const std::string& stored) {
    Written w;
    if (!read_written(stored, w).empty() || w.precision != Precision::Second || w.fraction ||
        w.has_offset) {
        return std::nullopt;
    }
    const std::int64_t wall = utc_seconds(w.fields);
    // Beyond what the controller's time_t counts it is no time it can place.
    if (within_time_t(wall) != wall) return std::nullopt;
    return wall;
}

}  // namespace

std::optional<PlacedTime> place_local_time(const std::string& stored) {
    const std::optional<std::int64_t> wall = stored_wall(stored);
    if (!wall) return std::nullopt;
    const LocalInstants at = instants_of(*wall);
    // A skipped time cannot have been stamped; it is read as the clock
    // before the skip would have read it.
    const std::int64_t t = at.count > 0 ? at.at[0] : *wall - offset_at(*wall - kDay);
    return PlacedTime{t, static_cast<long>(*wall - t)};
}

std::optional<std::int64_t> record_instant(const std::string& stored, std::int64_t handed_at) {
    const std::optional<std::int64_t> wall = stored_wall(stored);
    if (!wall) return std::nullopt;
    const LocalInstants at = instants_of(*wall);
    if (at.count == 0) return std::nullopt;
    if (at.count == 1) return at.at[0];
    const auto distance = [&](std::int64_t t) {
        return t > handed_at ? t - handed_at : handed_at - t;
    };
    return distance(at.at[1]) < distance(at.at[0]) ? at.at[1] : at.at[0];
}

std::optional<PlacedTime> place_stored_time(const std::string& stored,
                                            std::optional<std::int64_t> instant) {
    if (instant) {
        Written w;
        if (read_written(stored, w).empty() && w.precision == Precision::Second && !w.has_offset) {
            return PlacedTime{*instant, static_cast<long>(utc_seconds(w.fields) - *instant)};
        }
    }
    return place_local_time(stored);
}

std::string stored_time_text(const std::string& stored, std::optional<std::int64_t> instant) {
    const std::optional<PlacedTime> placed = place_stored_time(stored, instant);
    return placed ? rfc3339_text(placed->epoch, placed->offset_seconds) : stored;
}

std::optional<std::int64_t> parse_time_bound(const std::string& text, BoundEnd end,
                                             std::string& error) {
    if (all_digits(text)) return std::stoll(text);
    Written w;
    const std::string why = read_written(text, w);
    if (!why.empty()) {
        error = "\"" + text + "\" is no time (" + why + "): " + kExpected;
        return std::nullopt;
    }
    const bool until = end == BoundEnd::Until;
    // The bound's first second as since, its last as until, as the clock
    // it is written in reads it.
    std::int64_t wall = utc_seconds(w.fields);
    if (until) {
        if (w.precision == Precision::Day) wall += kDay - 1;
        if (w.precision == Precision::Minute) wall += 59;
    } else if (w.fraction) {
        wall += 1;  // records are whole seconds: the first after the bound
    }
    if (w.has_offset) return wall - w.offset;
    if (within_time_t(wall) != wall)
        return wall - offset_at(wall);  // its offset at the clock's end
    const LocalInstants at = instants_of(wall);
    if (at.count == 0) return until ? at.after_skip - 1 : at.after_skip;
    return until ? at.at[at.count - 1] : at.at[0];
}

std::int64_t local_hour_start(std::int64_t epoch) {
    const std::int64_t wall = epoch + offset_at(epoch);
    return epoch - (wall % 3600 + 3600) % 3600;
}

std::int64_t local_day_start(std::int64_t epoch) {
    const std::int64_t wall = epoch + offset_at(epoch);
    const LocalInstants at = instants_of(wall - (wall % kDay + kDay) % kDay);
    return at.count > 0 ? at.at[0] : at.after_skip;
}

long utc_offset_at(std::int64_t epoch) { return offset_at(epoch); }

std::string least_stored_time_from(std::int64_t epoch) {
    const long a = offset_at(epoch);
    const long b = offset_at(epoch + kLargestShift);
    return stored_form(epoch + (a < b ? a : b));
}

std::string greatest_stored_time_until(std::int64_t epoch) {
    const long a = offset_at(epoch);
    const long b = offset_at(epoch - kLargestShift);
    return stored_form(epoch + (a > b ? a : b));
}

std::int64_t minute_of(std::int64_t epoch) { return epoch >= 0 ? epoch / 60 : (epoch - 59) / 60; }

}  // namespace devhost
