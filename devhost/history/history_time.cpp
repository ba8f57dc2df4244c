#include "devhost/history/history_time.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <limits>
#include <mutex>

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

}  // namespace

// With TZ unset, glibc's mktime reads the zone afresh on every call and
// frees and copies its name under a lock of its own, which the thread
// sanitizer does not see; devhost turns local times from the view, the web
// server and the links, so it does so one call at a time.
std::time_t local_mktime(std::tm& tm) {
    static std::mutex one_at_a_time;
    std::lock_guard<std::mutex> lock(one_at_a_time);
    return std::mktime(&tm);
}

std::optional<PlacedTime> place_local_time(const std::string& stored) {
    Written w;
    if (!read_written(stored, w).empty() || w.precision != Precision::Second || w.fraction ||
        w.has_offset) {
        return std::nullopt;
    }
    std::tm tm = w.fields;
    tm.tm_isdst = -1;  // whichever applied then
    const std::time_t t = local_mktime(tm);
    if (t == static_cast<std::time_t>(-1)) return std::nullopt;
    return PlacedTime{static_cast<std::int64_t>(t), tm.tm_gmtoff};
}

std::string stored_time_text(const std::string& stored) {
    const std::optional<PlacedTime> placed = place_local_time(stored);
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
    std::tm tm = w.fields;
    if (w.precision == Precision::Day && until) ++tm.tm_mday;  // the next day's first second...
    std::int64_t t = 0;
    const std::int64_t wall = utc_seconds(tm);
    if (w.has_offset) {
        t = wall - w.offset;
    } else if (within_time_t(wall) != wall) {
        t = wall - offset_at(wall);  // beyond the clock: its offset at the end
    } else {
        tm.tm_isdst = -1;
        t = static_cast<std::int64_t>(local_mktime(tm));
    }
    if (until) {
        if (w.precision == Precision::Day) t -= 1;  // ...less one
        if (w.precision == Precision::Minute) t += 59;
    } else if (w.fraction) {
        t += 1;  // records are whole seconds: the first after the bound
    }
    return t;
}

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

}  // namespace devhost
