// The test process's time zone, and its children's, set for the lifetime of
// the object and put back after.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <ctime>
#include <optional>
#include <stdexcept>
#include <string>

class TimeZone {
public:
    // A POSIX TZ value, which needs no zone files: "CET-1CEST,M3.5.0,M10.5.0/3".
    explicit TimeZone(const char* tz) {
        // glibc takes a zone it has no file for as UTC, silently: every
        // time a test then expects would be off by the zone's offset.
        const std::string name = tz;
        if (name.find_first_of("0123456789") == std::string::npos &&
            ::access(("/usr/share/zoneinfo/" + name).c_str(), R_OK) != 0) {
            throw std::runtime_error("no zone file for " + name +
                                     " in /usr/share/zoneinfo: install tzdata");
        }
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
