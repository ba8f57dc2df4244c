/*
 * Gives the local time as a ptime, converting again only when the system clock's second differs
 * from the one kept in the object.
 */
#include "meter/cycle_clock.h"

#include <boost/date_time/c_time.hpp>

namespace yd2010 {

boost::posix_time::ptime CycleClock::now() {
    const std::time_t t = std::time(nullptr);
    if (t != second_) {
        // As second_clock converts it: the broken-down local time, whole seconds.
        std::tm tm{};
        boost::date_time::c_time::localtime(&t, &tm);
        local_ = boost::posix_time::ptime(
            boost::gregorian::date(static_cast<unsigned short>(tm.tm_year + 1900),
                                   static_cast<unsigned short>(tm.tm_mon + 1),
                                   static_cast<unsigned short>(tm.tm_mday)),
            boost::posix_time::time_duration(tm.tm_hour, tm.tm_min, tm.tm_sec));
        // Stored last: if the conversion throws, the old second stays and the next call tries
        // again.
        second_ = t;
    }
    return local_;
}

}  // namespace yd2010
