// The test process's time zone, and its children's, set for the lifetime of
// the object and put back after.
#pragma once

#include <stdlib.h>

#include <ctime>
#include <optional>
#include <string>

class TimeZone {
public:
    // A POSIX TZ value, which needs no zone files: "CET-1CEST,M3.5.0,M10.5.0/3".
    explicit TimeZone(const char* tz) {
        if (const char* old = ::getenv("TZ")) previous_ = old;
        ::setenv("TZ", tz, 1);
        ::tzset();
    }
    ~TimeZone() {
        if (previous_) {
            ::setenv("TZ", previous_->c_str(), 1);
        } else {
            ::unsetenv("TZ");
        }
        ::tzset();
    }
    TimeZone(const TimeZone&) = delete;
    TimeZone& operator=(const TimeZone&) = delete;

private:
    std::optional<std::string> previous_;
};
