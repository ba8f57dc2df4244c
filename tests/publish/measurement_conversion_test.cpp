// Snapshot values must be the exact doubles that hosts and alarm thresholds
// compare against, the same bits on every target.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "publish/measurement_conversion.h"

namespace {

// Puts chosen register words into a record, converts it to a JSON snapshot with fill_snapshot and
// checks the members. Doubles are compared through their bit patterns, because == would also
// accept 0.0 for -0.0. One table drives the value checks; the other tests cover which members
// appear, what a refill keeps, which inputs have no effect and how the update time is written.
std::uint64_t bits(double v) {
    std::uint64_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

// Registers that a case does not name stay zero. An energy is high * 65536 + low, times 0.02: high
// word 1 and low word 0 give 65536 * 0.02 = 1310.72.
struct Case {
    const char* member;
    int reg;
    // Whether the word is signed depends on the member: for active power 65336 means -200, and
    // times 0.008 that is -1.6. For a current 65535 stays positive and gives about 131.07.
    std::uint16_t word;
    int high_reg;  // energies: the high word's register, or -1
    std::uint16_t high;
    // Voltages and currents go through float first: 22012 gives the float nearest to 220.12,
    // widened to 220.1199951171875. Computing in double throughout would fail here.
    double expected;
};

// Expected values are the doubles that the arithmetic must give, bit for bit.
const Case kCases[] = {
    {"A相电压", 0, 22012, -1, 0, 220.1199951171875},  // float quotient, widened
    {"A相电压", 0, 22000, -1, 0, 220.0},
    {"A相电流", 2, 2500, -1, 0, 5.0},
    {"A相电流", 2, 1234, -1, 0, 2.4679999351501465},
    {"A相有功功率", 4, 65336, -1, 0, -1.6},  // signed word
    {"A相有功功率", 4, 200, -1, 0, 1.6},
    {"A相有功功率", 4, 32768, -1, 0, -262.144},
    {"A相有功功率", 4, 32767, -1, 0, 262.136},
    {"A相视在功率", 7, 65535, -1, 0, -0.004},
    {"A相功率因数", 5, 9876, -1, 0, 0.9876},
    {"A相功率因数", 5, 55536, -1, 0, -1.0},
    {"总视在功率", 31, 1000, -1, 0, 4.0},
    {"C相电流", 18, 1, -1, 0, 0.0020000000949949026},
    {"频率", 27, 0, -1, 0, 0.0},
    {"频率", 27, 46811, -1, 0, 50.00023343},
    {"零序电流", 24, 65535, -1, 0, 131.07000732421875},
    {"正向有功电能", 33, 0, 34, 1, 1310.72},
    {"正向有功电能", 33, 50, 34, 0, 1.0},
    {"反向无功电能", 39, 65535, 40, 65535, 85899345.9},
    {"反向有功电能", 35, 1, 36, 0, 0.02},
};

TEST(MeasurementConversion, ValuesAreBitExact) {
    for (const Case& c : kCases) {
        YD2010_Data_t r{};
        r.measure_regs[c.reg] = c.word;
        if (c.high_reg >= 0) r.measure_regs[c.high_reg] = c.high;
        Json::Value snap;
        yd2010::fill_snapshot(snap, r);
        ASSERT_TRUE(snap[c.member].isDouble()) << c.member;
        EXPECT_EQ(bits(snap[c.member].asDouble()), bits(c.expected))
            << c.member << " word " << c.word << ": got " << snap[c.member].asDouble();
    }
}

TEST(MeasurementConversion, FrequencyUsesTheDoubleConstant) {
    // A float constant widened to double would have its low 29 bits zero. These are not, so a loss
    // of precision in the constant shows at once.
    EXPECT_EQ(bits(yd2010::kFrequencyFactor), 0x3F51800FDABE7CFEULL);
}

TEST(MeasurementConversion, SnapshotHasItsMembersAndKeepsOthers) {
    YD2010_Data_t r{};
    r.ratio_regs[0] = 100;
    r.ratio_regs[1] = 7;  // read, not converted
    r.ratio_regs[2] = 40;
    Json::Value snap;
    snap["added by a rule lookup"] = Json::Value();
    yd2010::fill_snapshot(snap, r);
    // The fill brings 36 members; the one added before it makes 37.
    EXPECT_EQ(snap.size(), 37u);
    EXPECT_TRUE(snap.isMember("added by a rule lookup"));
    EXPECT_EQ(bits(snap["PT"].asDouble()), bits(100.0));
    EXPECT_EQ(bits(snap["CT"].asDouble()), bits(40.0));
    for (const auto& m : yd2010::kMeasurements) EXPECT_TRUE(snap[m.name].isDouble()) << m.name;
    EXPECT_TRUE(snap["更新时间"].isString());
}

// A snapshot refilled every cycle, with members of its own between the
// device's (by byte order) and stale values, ends as a fresh fill plus those.
TEST(MeasurementConversion, RefillingOverwritesEveryMemberAndKeepsOthers) {
    YD2010_Data_t old{}, now{};
    // Register values run from 1000 to 2480 and all differ, so a member filled from the wrong
    // register cannot match by chance.
    for (int reg = 0; reg < 41; ++reg)
        now.measure_regs[reg] = static_cast<std::uint16_t>(1000 + 37 * reg);
    now.ratio_regs[0] = 3;
    now.year = 2024;
    Json::Value snap;
    yd2010::fill_snapshot(snap, old);
    // The names fall before, between and after the device's: the empty one sorts first, "PTT"
    // comes after "PT", and the 0xFF byte sorts last. A fill that walks both lists in order has to
    // step over each of them.
    const std::vector<std::string> extras{"", "A", "B相x", "PTT", "zz", "相", "\xff"};
    for (const auto& name : extras) snap[name] = "extra";
    yd2010::fill_snapshot(snap, now);
    Json::Value expected;
    yd2010::fill_snapshot(expected, now);
    for (const auto& name : extras) expected[name] = "extra";
    EXPECT_EQ(snap, expected);
}

TEST(MeasurementConversion, DataIdAndUnconvertedRegistersDoNotShow) {
    YD2010_Data_t plain{}, noisy{};
    noisy.data_id = 0xFFFFFFFF;
    // These registers belong to the record but have no member of their own. A difference between
    // the two snapshots means that one of them has leaked into a value.
    for (int reg : {3, 11, 19, 32}) noisy.measure_regs[reg] = 0xABCD;
    for (int reg : {1, 3, 4, 5}) noisy.ratio_regs[reg] = 0xABCD;
    Json::Value a, b;
    yd2010::fill_snapshot(a, plain);
    yd2010::fill_snapshot(b, noisy);
    EXPECT_EQ(a, b);
}

TEST(MeasurementConversion, UpdateTimeIsWrittenWithoutPadding) {
    struct {
        std::uint16_t year;
        int month, day, hour, minute, second;
        const char* text;
    } cases[] = {
        {2024, 3, 5, 9, 7, 2, "2024-3-5 9:7:2"},
        {2023, 12, 31, 23, 59, 59, "2023-12-31 23:59:59"},
        {2025, 1, 1, 0, 0, 0, "2025-1-1 0:0:0"},
    };
    for (const auto& c : cases) {
        YD2010_Data_t r{};
        r.year = c.year;
        r.month = static_cast<std::uint8_t>(c.month);
        r.day = static_cast<std::uint8_t>(c.day);
        r.hour = static_cast<std::uint8_t>(c.hour);
        r.minute = static_cast<std::uint8_t>(c.minute);
        r.second = static_cast<std::uint8_t>(c.second);
        // The record's fields are 8 bits wide, and a stream would print such values as characters
        // unless they are widened first.
        EXPECT_EQ(yd2010::update_time_text(r), c.text);
    }
}

}  // namespace
