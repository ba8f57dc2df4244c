#include "publish/measurement_conversion.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <string_view>
#include <vector>

#include "publish/name_compare.h"

namespace yd2010 {

const std::array<Measurement, 33> kMeasurements = {{
    {"A相电压", 0, Reading::FloatQuotient, 100},
    {"CA线电压", 1, Reading::FloatQuotient, 100},
    {"A相电流", 2, Reading::FloatQuotient, 500},
    {"A相有功功率", 4, Reading::SignedQuotient, 125},
    {"A相功率因数", 5, Reading::SignedQuotient, 10000},
    {"A相无功功率", 6, Reading::SignedQuotient, 125},
    {"A相视在功率", 7, Reading::SignedQuotient, 250},
    {"B相电压", 8, Reading::FloatQuotient, 100},
    {"AB线电压", 9, Reading::FloatQuotient, 100},
    {"B相电流", 10, Reading::FloatQuotient, 500},
    {"B相有功功率", 12, Reading::SignedQuotient, 125},
    {"B相功率因数", 13, Reading::SignedQuotient, 10000},
    {"B相无功功率", 14, Reading::SignedQuotient, 125},
    {"B相视在功率", 15, Reading::SignedQuotient, 250},
    {"C相电压", 16, Reading::FloatQuotient, 100},
    {"BC线电压", 17, Reading::FloatQuotient, 100},
    {"C相电流", 18, Reading::FloatQuotient, 500},
    {"C相有功功率", 20, Reading::SignedQuotient, 125},
    {"C相功率因数", 21, Reading::SignedQuotient, 10000},
    {"C相无功功率", 22, Reading::SignedQuotient, 125},
    {"C相视在功率", 23, Reading::SignedQuotient, 250},
    {"零序电流", 24, Reading::FloatQuotient, 500},
    {"三相平均相电压", 25, Reading::FloatQuotient, 100},
    {"三相平均相电流", 26, Reading::FloatQuotient, 500},
    {"频率", 27, Reading::Frequency, 1},
    {"总有功功率", 28, Reading::SignedQuotient, 125},
    {"总功率因数", 29, Reading::SignedQuotient, 10000},
    {"总无功功率", 30, Reading::SignedQuotient, 125},
    {"总视在功率", 31, Reading::SignedQuotient, 250},
    {"正向有功电能", 33, Reading::Energy, 50},
    {"反向有功电能", 35, Reading::Energy, 50},
    {"正向无功电能", 37, Reading::Energy, 50},
    {"反向无功电能", 39, Reading::Energy, 50},
}};

double measurement_value(const YD2010_Data_t& record, const Measurement& m) {
    const std::uint16_t word = record.measure_regs[m.reg];
    switch (m.reading) {
        case Reading::FloatQuotient:
            return static_cast<double>(static_cast<float>(word) / static_cast<float>(m.divisor));
        case Reading::SignedQuotient:
            return static_cast<double>(static_cast<std::int16_t>(word)) / m.divisor;
        case Reading::Frequency:
            return static_cast<double>(word) * kFrequencyFactor;
        case Reading::Energy: {
            const std::uint32_t high = record.measure_regs[m.reg + 1];
            return static_cast<double>((high << 16) | word) / m.divisor;
        }
    }
    return 0.0;
}

std::string update_time_text(const YD2010_Data_t& record) {
    // At most "65535-255-255 255:255:255".
    char text[40];
    char* at = text;
    const auto put = [&](int n, char after) {
        at = std::to_chars(at, text + sizeof text - 1, n).ptr;
        if (after != '\0') *at++ = after;
    };
    put(record.year, '-');
    put(record.month, '-');
    put(record.day, ' ');
    put(record.hour, ':');
    put(record.minute, ':');
    put(record.second, '\0');
    return std::string(text, at);
}

namespace {

constexpr int kPT = static_cast<int>(kMeasurements.size());
constexpr int kCT = kPT + 1;
constexpr int kUpdateTime = kPT + 2;

struct SnapshotMember {
    std::string_view name;
    int which;  // an index into kMeasurements, or kPT, kCT, kUpdateTime
};

// The snapshot's own members in the order jsoncpp keeps them.
const std::vector<SnapshotMember>& members_in_order() {
    static const std::vector<SnapshotMember> members = [] {
        std::vector<SnapshotMember> m;
        for (int i = 0; i < kPT; ++i)
            m.push_back({kMeasurements[static_cast<std::size_t>(i)].name, i});
        m.push_back({"PT", kPT});
        m.push_back({"CT", kCT});
        m.push_back({kUpdateTimeName, kUpdateTime});
        std::sort(m.begin(), m.end(),
                  [](const SnapshotMember& a, const SnapshotMember& b) { return a.name < b.name; });
        return m;
    }();
    return members;
}

Json::Value member_value(const YD2010_Data_t& record, int which) {
    switch (which) {
        case kPT:
            return static_cast<double>(record.ratio_regs[0]);
        case kCT:
            return static_cast<double>(record.ratio_regs[2]);
        case kUpdateTime:
            return update_time_text(record);
        default:
            return measurement_value(record, kMeasurements[static_cast<std::size_t>(which)]);
    }
}

}  // namespace

void fill_snapshot(Json::Value& snapshot, const YD2010_Data_t& record) {
    if (snapshot.isNull()) snapshot = Json::Value(Json::objectValue);
    // Every cycle assigns the same members: found by one walk beside them
    // rather than searched for one by one. A member still missing is added;
    // the walk's place stays valid, as the members are a std::map.
    auto at = snapshot.begin();
    const auto end = snapshot.end();
    for (const SnapshotMember& m : members_in_order()) {
        int order = 1;
        for (; at != end; ++at) {
            order = compare_member_name(at, m.name);
            if (order >= 0) break;
        }
        if (order == 0) {
            // The value only: the member keeps its comments and offsets, and
            // the cycle saves a whole swap for each of its 36 members.
            Json::Value value = member_value(record, m.which);
            at->swapPayload(value);
        } else {
            snapshot[std::string(m.name)] = member_value(record, m.which);
        }
    }
}

}  // namespace yd2010
