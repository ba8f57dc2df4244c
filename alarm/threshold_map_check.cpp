#include "alarm/threshold_map_check.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace yd2010 {

namespace {

std::string format_float(float v) {
    if (std::isnan(v)) return std::signbit(v) ? "-nan" : "nan";
    if (std::isinf(v)) return std::signbit(v) ? "-inf" : "inf";
    // The general format at precision 9 is printf's "%.9g", digit for digit.
    char text[32];
    const auto end = std::to_chars(text, text + sizeof text, static_cast<double>(v),
                                   std::chars_format::general, 9);
    return std::string(text, end.ptr);
}

}  // namespace

// The text Boost's lexical_cast gives a float (nine significant digits, and
// "nan", "inf" with the sign), without the stream and locale it builds for
// every call. A mode-5 cycle formats each measurement once per threshold map
// and the same thresholds every cycle, so the latest texts are kept, per
// thread, by the float's bits.
std::string float_text(float v) {
    struct Slot {
        std::uint32_t bits = 0;
        bool used = false;
        unsigned char length = 0;
        char text[16] = {};
    };
    thread_local std::array<Slot, 64> recent;
    std::uint32_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    Slot& slot = recent[(bits * 2654435761U) >> 26];
    if (slot.used && slot.bits == bits) return std::string(slot.text, slot.length);
    std::string text = format_float(v);
    if (text.size() <= sizeof slot.text) {
        slot.bits = bits;
        slot.used = true;
        slot.length = static_cast<unsigned char>(text.size());
        std::memcpy(slot.text, text.data(), text.size());
    }
    return text;
}

void check_threshold_map(ThresholdMap& map, bool upper, const Json::Value& snapshot,
                         SMDVDevice& host) {
    for (auto& [name, entry] : map) {
        // One lookup that adds nothing to the snapshot.
        const Json::Value* member = snapshot.find(name.data(), name.data() + name.size());
        if (member == nullptr || !member->isNumeric()) continue;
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

        std::string alarm_text;
        if (active) {
            alarm_text = "当前值" + float_text(v) + (upper ? "高于阈值:" : "低于阈值:") +
                         float_text(threshold);
        }
        host.CheckThresholdBool(level, name, alarm_id, float_text(v), alarm_text, active, 1);
    }
}

}  // namespace yd2010
