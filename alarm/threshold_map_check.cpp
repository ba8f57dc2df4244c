#include "alarm/threshold_map_check.h"

#include <cstring>
#include <string_view>

namespace yd2010 {

void check_threshold_map(ThresholdMap& map, bool upper, SMDVDevice& host, ThresholdTexts& texts) {
    static const std::string no_alarm_text;
    // The map and the members are both in byte order: each entry's member is
    // searched for from the previous entry's place on.
    std::size_t place = 0;
    for (auto& [name, entry] : map) {
        SnapshotMembers::Member* member = texts.members.find(name, place);
        if (member == nullptr || !member->numeric) continue;
        const float v = member->value;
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

        // Written once a cycle for all four maps.
        const std::string& value_text = SnapshotMembers::text(*member, texts.floats);
        if (active) {
            // Put together in place and assigned once: 9 + 13 bytes and two
            // float texts of at most 15 (room for twice as long).
            char text[96];
            char* at = text;
            const auto put = [&at](std::string_view part) {
                std::memcpy(at, part.data(), part.size());
                at += part.size();
            };
            put("当前值");
            put(value_text);
            put(upper ? "高于阈值:" : "低于阈值:");
            put(texts.floats.view(threshold));
            texts.alarm_text.assign(text, static_cast<std::size_t>(at - text));
        }
        host.CheckThresholdBool(level, name, alarm_id, value_text,
                                active ? texts.alarm_text : no_alarm_text, active, 1);
    }
}

void check_threshold_map(ThresholdMap& map, bool upper, const Json::Value& snapshot,
                         SMDVDevice& host, ThresholdTexts& texts) {
    texts.members.read(snapshot);
    check_threshold_map(map, upper, host, texts);
}

}  // namespace yd2010
