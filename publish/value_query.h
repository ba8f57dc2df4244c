// The device publishes no single values; a query only learns why.
#pragma once

#include <boost/date_time/posix_time/ptime.hpp>

namespace yd2010 {

// Data older than this many seconds has timed out; exactly this old is fresh.
constexpr long long kFreshSeconds = 60;

// The refusal for a query at `now`, given the state of the device's data.
const char* value_query_refusal(bool data_ready, const boost::posix_time::ptime& last_update,
                                const boost::posix_time::ptime& now);

}  // namespace yd2010
