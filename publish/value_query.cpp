#include "publish/value_query.h"

#include <cstdint>

#include <boost/date_time/posix_time/posix_time_types.hpp>

namespace yd2010 {

const char* value_query_refusal(bool data_ready, const boost::posix_time::ptime& last_update,
                                const boost::posix_time::ptime& now) {
    if (!data_ready) return "数据未就绪";
    // Signed: a clock set back behind the last update still counts as fresh.
    const std::int64_t age = (now - last_update).total_seconds();
    return age > kFreshSeconds ? "数据已超时" : "不支持变量";
}

}  // namespace yd2010
