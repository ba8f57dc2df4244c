/*
 * Turns a record's raw words into the named members of the JSON snapshot, and into the same
 * numbers by index. fill_snapshot walks a sorted name list beside the object's members, gets each
 * number from snapshot_number and writes only what changed. RecordNumbers reads through
 * snapshot_number too, so an alarm check sees the same bits as the snapshot. One table drives the
 * conversions; the two ratio words and the update time are numbered after its entries.
 */
#include "publish/measurement_conversion.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <cstdint>
#include <string_view>
#include <vector>

#include "meter/name_compare.h"

namespace yd2010 {

// An entry's position is its snapshot number, so moving one changes the index that lookups return.
// The last energy entry takes words 39 and 40, and 40 is the last word of measure_regs.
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
            // Word 22001 with divisor 100 gives 220.00999450683594, the single-precision quotient
            // widened; dividing in double would give 220.01 and change the published bits.
            return static_cast<double>(static_cast<float>(word) / static_cast<float>(m.divisor));
        case Reading::SignedQuotient:
            // Word 65336 reads as -200, which divisor 125 turns into -1.6.
            return static_cast<double>(static_cast<std::int16_t>(word)) / m.divisor;
        case Reading::Frequency:
            return static_cast<double>(word) * kFrequencyFactor;
        case Reading::Energy: {
            const std::uint32_t high = record.measure_regs[m.reg + 1];
            // High word 1 and low word 34464 make 100000, and divisor 50 gives 2000. The shift
            // works on 32 unsigned bits, so a high word of 0x8000 or more still gives a positive
            // count.
            return static_cast<double>((high << 16) | word) / m.divisor;
        }
    }
    return 0.0;
}

namespace {

// At most "65535-255-255 255:255:255".
using TimeText = std::array<char, 40>;

std::string_view write_update_time(const YD2010_Data_t& record, TimeText& text) {
    char* at = text.data();
    const auto put = [&](int n, char after) {
        // The limit stops one short of the buffer's end, leaving room for the separator.
        at = std::to_chars(at, text.data() + text.size() - 1, n).ptr;
        if (after != '\0') *at++ = after;
    };
    put(record.year, '-');
    put(record.month, '-');
    put(record.day, ' ');
    put(record.hour, ':');
    put(record.minute, ':');
    put(record.second, '\0');
    // The view points into the caller's buffer and has no terminating zero, so it is valid only
    // while that buffer lives.
    return std::string_view(text.data(), static_cast<std::size_t>(at - text.data()));
}

}  // namespace

std::string update_time_text(const YD2010_Data_t& record) {
    TimeText text;
    return std::string(write_update_time(record, text));
}

namespace {

constexpr int kPT = static_cast<int>(kMeasurements.size());
constexpr int kCT = kPT + 1;
constexpr int kUpdateTime = kPT + 2;
// With 33 table entries kPT is 33, kCT 34 and kUpdateTime 35: the update time lies just past the
// numbers, so snapshot_number_index never returns it.
static_assert(kCT + 1 == kSnapshotNumbers);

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
        // string_view compares bytes unsigned, as jsoncpp's key order does. If the two orders
        // differed, the walk in fill_snapshot would pass members by and have to search for them.
        std::sort(m.begin(), m.end(),
                  [](const SnapshotMember& a, const SnapshotMember& b) { return a.name < b.name; });
        return m;
    }();
    return members;
}

// Whether a member already holds the value, bit for bit and of its type: a
// meter's readings and the update time mostly repeat from one cycle to the
// next, and a member left as it is costs no new value.
bool holds(const Json::Value& member, double number) {
    if (member.type() != Json::realValue) return false;
    const double old = member.asDouble();
    std::uint64_t old_bits = 0;
    std::uint64_t new_bits = 0;
    std::memcpy(&old_bits, &old, sizeof old);
    std::memcpy(&new_bits, &number, sizeof number);
    // 0.0 and -0.0 are equal as doubles but differ here, so a change of sign is still written.
    return old_bits == new_bits;
}

bool holds(const Json::Value& member, std::string_view text) {
    const char* begin = nullptr;
    const char* end = nullptr;
    return member.type() == Json::stringValue && member.getString(&begin, &end) &&
           std::string_view(begin, static_cast<std::size_t>(end - begin)) == text;
}

Json::Value value_of(double number) { return Json::Value(number); }
Json::Value value_of(std::string_view text) {
    return Json::Value(text.data(), text.data() + text.size());
}

// The value only: the member keeps its comments and offsets.
template <typename V>
void put(Json::Value& member, V v) {
    if (holds(member, v)) return;
    Json::Value value = value_of(v);
    member.swapPayload(value);
}

}  // namespace

std::string_view snapshot_number_name(int index) {
    // The index has to be from 0 to kSnapshotNumbers - 1; it is not checked before the table is
    // read.
    if (index == kPT) return "PT";
    if (index == kCT) return "CT";
    return kMeasurements[static_cast<std::size_t>(index)].name;
}

int snapshot_number_index(std::string_view name) {
    for (int i = 0; i < kSnapshotNumbers; ++i) {
        if (name == snapshot_number_name(i)) return i;
    }
    return -1;
}

double snapshot_number(const YD2010_Data_t& record, int index) {
    switch (index) {
        case kPT:
            // Word 0 of the ratio block is register 782; word 2, used for CT, is register 784.
            return static_cast<double>(record.ratio_regs[0]);
        case kCT:
            return static_cast<double>(record.ratio_regs[2]);
        default:
            return measurement_value(record, kMeasurements[static_cast<std::size_t>(index)]);
    }
}

void fill_snapshot(Json::Value& snapshot, const YD2010_Data_t& record) {
    if (snapshot.isNull()) snapshot = Json::Value(Json::objectValue);
    // Every cycle assigns the same members: found by one walk beside them
    // rather than searched for one by one. A member still missing is added;
    // the walk's place stays valid, as the members are a std::map.
    auto at = snapshot.begin();
    const auto end = snapshot.end();
    for (const SnapshotMember& m : members_in_order()) {
        // Starts as not found, so once the walk has reached the end, the remaining names go to the
        // lookup that adds them.
        int order = 1;
        for (; at != end; ++at) {
            // Members that sort before the name are stepped over untouched, and the walk never
            // goes back to them.
            order = compare_member_name(at, m.name);
            if (order >= 0) break;
        }
        // The next name comes after this one: a member found is passed.
        Json::Value& member = order == 0 ? *at++ : snapshot[std::string(m.name)];
        if (m.which == kUpdateTime) {
            TimeText text;
            put(member, write_update_time(record, text));
        } else {
            put(member, snapshot_number(record, m.which));
        }
    }
}

}  // namespace yd2010
