#include "alarm/threshold_map_check.h"

#include <boost/lexical_cast.hpp>

namespace yd2010 {

std::string float_text(float v) { return boost::lexical_cast<std::string>(v); }

void check_threshold_map(ThresholdMap& map, bool upper, const Json::Value& snapshot,
                         SMDVDevice& host) {
    for (auto& [name, entry] : map) {
        if (!snapshot.isMember(name)) continue;
        const Json::Value& member = snapshot[name];
        if (!member.isNumeric()) continue;
        const float v = member.asFloat();
        const std::string& alarm_id = std::get<0>(entry);
        const float threshold = std::get<1>(entry);
        const float recovery = std::get<2>(entry);
        bool& active = std::get<3>(entry);
        const int level = std::get<4>(entry);

        // One transition per cycle at most: a flag just raised is not tested
        // against the recovery value, nor a flag just cleared against the threshold.
        if (!active) {
            active = upper ? v >= threshold : v <= threshold;
        } else {
            active = !(upper ? v <= recovery : v >= recovery);
        }

        std::string alarm_text;
        if (active) {
            alarm_text = "当前值" + float_text(v) + (upper ? "高于阈值:" : "低于阈值:") +
                         float_text(threshold);
        }
        host.CheckThresholdBool(level, name, alarm_id, float_text(v), alarm_text, active, 1);
    }
}

}  // namespace yd2010
