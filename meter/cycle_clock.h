// The local time a completed cycle is stamped with, to the second. Back to
// back a device completes many cycles a second, and the time zone's rules
// are then looked up once for all of them.
#pragma once

#include <ctime>

#include <boost/date_time/posix_time/posix_time_types.hpp>

namespace yd2010 {

class CycleClock {
public:
    // What boost::posix_time::second_clock::local_time() gives now.
    boost::posix_time::ptime now();

private:
    std::time_t second_ = -1;
    boost::posix_time::ptime local_;
};

}  // namespace yd2010
