#include "alarm/threshold_map_check.h"

#include "publish/member_order.h"

namespace yd2010 {

void check_threshold_map(ThresholdMap& map, bool upper, const Json::Value& snapshot,
                         SMDVDevice& host, ThresholdTexts& texts) {
    if (snapshot.type() != Json::objectValue) return;  // no member to find
    // The map and the snapshot's members are both in byte order: one walk
    // through both finds every entry's member, without a search per entry,
    // and adds nothing to the snapshot.
    auto member = snapshot.begin();
    const auto members_end = snapshot.end();
    static const std::string no_alarm_text;
    for (auto& [name, entry] : map) {
        int order = 1;
        for (; member != members_end; ++member) {
            order = compare_member_name(member, name);
            if (order >= 0) break;
        }
        if (order != 0 || !member->isNumeric()) continue;
        const float v = member->asFloat();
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

        texts.value_text.clear();
        texts.floats.append(texts.value_text, v);
        if (active) {
            texts.alarm_text.assign("当前值")
                .append(texts.value_text)
                .append(upper ? "高于阈值:" : "低于阈值:");
            texts.floats.append(texts.alarm_text, threshold);
        }
        host.CheckThresholdBool(level, name, alarm_id, texts.value_text,
                                active ? texts.alarm_text : no_alarm_text, active, 1);
    }
}

}  // namespace yd2010
