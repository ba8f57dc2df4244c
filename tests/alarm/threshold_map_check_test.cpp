// Upper and lower thresholds with hysteresis, one transition per cycle.
#include <gtest/gtest.h>

#include <cmath>
#include <iterator>
#include <limits>
#include <optional>
#include <random>
#include <cstring>
#include <boost/lexical_cast.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "alarm/threshold_map_check.h"
#include "publish/measurement_conversion.h"
#include "tests/support/capture_stdout.h"
#include "tests/support/device_fixture.h"

namespace {

class ThresholdMap : public DeviceFixture {
protected:
    // Runs one cycle per value and returns the flags the host was told.
    std::vector<std::string> run(bool upper, float threshold, float recovery,
                                 const std::vector<double>& values) {
        yd2010::ThresholdMap map{{"A相电压", {"0418001", threshold, recovery, false, 2}}};
        std::vector<std::string> flags;
        for (double v : values) {
            host.clear();
            Json::Value snap;
            snap["A相电压"] = v;
            yd2010::check_threshold_map(map, upper, snap, dev, texts);
            EXPECT_EQ(host.calls.size(), 1u);
            last = host.calls.back().args;
            // level,name,alarm id,value text,alarm text,active,1
            std::vector<std::string> fields;
            std::istringstream in(last);
            for (std::string f; std::getline(in, f, ',');) fields.push_back(f);
            flags.push_back(fields.at(5));
        }
        return flags;
    }
    std::string last;
    yd2010::ThresholdTexts texts;
};

TEST_F(ThresholdMap, UpperHysteresis) {
    EXPECT_EQ(run(true, 230, 225, {229, 230, 228, 226, 225, 231}),
              (std::vector<std::string>{"false", "true", "true", "true", "false", "true"}));
    EXPECT_EQ(last, "2,A相电压,0418001,231,当前值231高于阈值:230,true,1");
}

TEST_F(ThresholdMap, LowerHysteresis) {
    EXPECT_EQ(run(false, 200, 205, {201, 200}), (std::vector<std::string>{"false", "true"}));
    EXPECT_EQ(last, "2,A相电压,0418001,200,当前值200低于阈值:200,true,1");
    EXPECT_EQ(run(false, 200, 205, {201, 200, 204, 205}),
              (std::vector<std::string>{"false", "true", "true", "false"}));
    EXPECT_EQ(last, "2,A相电压,0418001,205,,false,1") << "no alarm text once cleared";
}

TEST_F(ThresholdMap, RecoveryAboveAnUpperThresholdAlternates) {
    EXPECT_EQ(run(true, 230, 235, {232, 232, 232, 232}),
              (std::vector<std::string>{"true", "false", "true", "false"}));
}

TEST_F(ThresholdMap, NaNNeitherRaisesNorClears) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(run(true, 230, 225, {nan, 231, nan}),
              (std::vector<std::string>{"false", "true", "true"}));
    EXPECT_EQ(last, "2,A相电压,0418001,nan,当前值nan高于阈值:230,true,1");
}

TEST_F(ThresholdMap, NamesWithoutANumberAreSkippedAndNotAdded) {
    yd2010::ThresholdMap map{{"absent", {"1001", 1, 0, true, 1}},
                             {"更新时间", {"1001", 1, 0, false, 1}}};
    Json::Value snap;
    snap["更新时间"] = "2024-3-5 9:7:2";
    snap["A相电压"] = 1.0;
    yd2010::check_threshold_map(map, true, snap, dev, texts);
    EXPECT_TRUE(host.calls.empty());
    EXPECT_EQ(snap.size(), 2u);
    EXPECT_TRUE(std::get<3>(map["absent"])) << "state kept";
}

// Every entry finds its own member however the names of the map and the
// snapshot interleave: prefixes of one another, bytes above 0x7F, entries
// before the first member and after the last.
TEST_F(ThresholdMap, EachEntryMeetsTheMemberOfItsName) {
    Json::Value snap;
    for (const char* name : {"A", "AB", "A相电压", "A相电流X", "B相", "Z", "x", "相"})
        snap[name] = 1.0;
    snap["更新时间"] = "2024-3-5 9:7:2";
    snap["空"] = Json::Value();
    yd2010::ThresholdMap map;
    for (const char* name :
         {"",         "0",       "A",        "AA", "AB",       "ABC",  "A相电", "A相电压",
          "A相电压0", "A相电流", "A相电流X", "B",  "B相",      "B相A", "Y",     "Z",
          "a",        "x",       "xx",       "相", "更新时间", "空",   "\xff"}) {
        map[name] = {std::string("id-") + name, 0.5F, 0.0F, false, 1};
    }
    yd2010::check_threshold_map(map, true, snap, dev, texts);
    std::vector<std::string> reported;
    for (const auto& call : host.calls)
        reported.push_back(call.args.substr(0, call.args.find(",id-")));
    EXPECT_EQ(reported, (std::vector<std::string>{"1,A", "1,AB", "1,A相电压", "1,A相电流X", "1,B相",
                                                  "1,Z", "1,x", "1,相"}));
    EXPECT_EQ(snap.size(), 10u) << "nothing added to the snapshot";
    host.clear();
    yd2010::check_threshold_map(map, true, Json::Value(), dev, texts);
    EXPECT_TRUE(host.calls.empty()) << "a snapshot not yet built reports nothing";
}

TEST(FloatText, AsAlarmTextsShowIt) {
    const std::pair<float, const char*> cases[] = {
        {231.5f, "231.5"},
        {230.0f, "230"},
        {220.1f, "220.100006"},
        {0.1f, "0.100000001"},
        {1e10f, "1e+10"},
        {-std::numeric_limits<float>::infinity(), "-inf"},
        {std::numeric_limits<float>::quiet_NaN(), "nan"},
    };
    for (const auto& [v, text] : cases) EXPECT_EQ(yd2010::float_text(v), text);
}

// A host may have set a locale whose decimal point is a comma, or longer
// than a byte; alarm texts keep the point.
TEST(FloatText, KeepsThePointWhateverTheLocaleWrote) {
    const std::pair<std::string, std::string> cases[] = {
        {"220,100006", "220.100006"},
        {"-1\xD9\xAB"
         "5e-07",
         "-1.5e-07"},  // an Arabic decimal separator
        {"1e+10", "1e+10"},
        {"230", "230"},
    };
    for (const auto& [written, kept] : cases) {
        std::string text = written;
        char* end = yd2010::with_decimal_point(text.data(), text.data() + text.size());
        EXPECT_EQ(std::string(text.data(), end), kept) << written;
    }
}

TEST(FloatText, IsBoostsLexicalCastForEveryKindOfFloat) {
    std::mt19937 bits(20261218);
    std::vector<float> values = {0.0f,
                                 -0.0f,
                                 std::numeric_limits<float>::denorm_min(),
                                 std::numeric_limits<float>::max(),
                                 -std::numeric_limits<float>::quiet_NaN(),
                                 std::numeric_limits<float>::infinity()};
    for (int i = 0; i < 20000; ++i) {
        const std::uint32_t b = bits();
        float f;
        std::memcpy(&f, &b, sizeof f);
        values.push_back(f);
        values.push_back(static_cast<float>(b % 100000) / 100.0f);  // meter-like values
    }
    // The device's cache gives the same text when it has to write it, when it
    // finds it kept, and after the slot was taken by another float.
    yd2010::FloatTexts kept;
    for (int round = 0; round < 2; ++round) {
        for (float v : values) {
            const std::string expected = boost::lexical_cast<std::string>(v);
            ASSERT_EQ(yd2010::float_text(v), expected) << "bits of " << v;
            std::string once = "x", twice;
            kept.append(once, v);
            kept.append(twice, v);
            ASSERT_EQ(once, "x" + expected) << "bits of " << v;
            ASSERT_EQ(twice, expected) << "bits of " << v;
        }
    }
}

// A device with numbers reads its thresholds' values from the record, and
// only other names from its snapshot: over changing readings, every
// threshold map reports as it does against the snapshot filled from the
// same record.
TEST_F(ThresholdMap, TheRecordsNumbersReportAsItsSnapshotDoes) {
    std::mt19937 random(7);
    yd2010::ThresholdMap from_numbers, from_snapshot;
    for (int i = 0; i < yd2010::kSnapshotNumbers; ++i) {
        const std::string name(yd2010::snapshot_number_name(i));
        const float at = static_cast<float>(random() % 300);
        from_numbers[name] = {"id" + std::to_string(i), at, at - 10.0F, false, i % 4};
    }
    from_numbers["更新时间"] = {"time", 0.0F, 0.0F, false, 1};
    from_numbers["无此量"] = {"none", 0.0F, 0.0F, false, 1};
    from_snapshot = from_numbers;
    yd2010::ThresholdTexts snapshot_texts;
    YD2010_Data_t record{};
    Json::Value snap;
    for (int cycle = 0; cycle < 50; ++cycle) {
        for (int r = 0; r < 41; ++r)
            record.measure_regs[r] = static_cast<std::uint16_t>(random() % 40000);
        record.ratio_regs[0] = static_cast<std::uint16_t>(random() % 300);
        yd2010::fill_snapshot(snap, record);
        for (const bool upper : {true, false}) {
            host.clear();
            texts.members.read(yd2010::RecordNumbers(record), snap);
            yd2010::check_threshold_map(from_numbers, upper, dev, texts);
            const std::vector<HostCall> numbers_calls = host.calls;
            host.clear();
            yd2010::check_threshold_map(from_snapshot, upper, snap, dev, snapshot_texts);
            ASSERT_EQ(numbers_calls.size(), host.calls.size()) << "cycle " << cycle;
            for (std::size_t k = 0; k < host.calls.size(); ++k)
                EXPECT_EQ(numbers_calls[k].args, host.calls[k].args) << "cycle " << cycle;
        }
    }
}

// Whole mode-5 cycles against a member the host sets in the snapshot
// whose address 803 gave it: one the meter does not have, set between
// cycles or while the host handles the cycle's record, and one of the
// meter's own, changed after a request built the cycle's snapshot. Each is
// checked as the snapshot holds it: raised and cleared with hysteresis, a
// NaN reported without a change of state, a member that is no number or is
// missing not reported and its state kept.
TEST_F(ThresholdMap, AMemberTheHostSetIsCheckedAsTheSnapshotHoldsIt) {
    const Json::Value nan = std::numeric_limits<double>::quiet_NaN();
    // Up: 40, cleared at 35; Low2: 5, cleared at 10.
    const struct {
        std::optional<Json::Value> value;  // none: the member removed
        const char* up;                    // the reports, "" for none
        const char* low2;
    } steps[] = {
        {30, "30,,false", "30,,false"},
        {40.5, "40.5,当前值40.5高于阈值:40,true", "40.5,,false"},
        {nan, "nan,当前值nan高于阈值:40,true", "nan,,false"},
        {"hot", "", ""},
        {36, "36,当前值36高于阈值:40,true", "36,,false"},
        {35, "35,,false", "35,,false"},
        {4, "4,,false", "4,当前值4低于阈值:5,true"},
        {nan, "nan,,false", "nan,当前值nan低于阈值:5,true"},
        {std::nullopt, "", ""},
        {Json::Value(), "", ""},
        {7U, "7,,false", "7,当前值7低于阈值:5,true"},
        {10.0, "10,,false", "10,,false"},
    };
    enum class When { BetweenCycles, WithTheRecord };
    const struct {
        const char* name;
        When when;
    } cases[] = {
        {"温度", When::BetweenCycles},
        {"温度", When::WithTheRecord},
        {"A相电压", When::WithTheRecord},
    };
    for (const auto& c : cases) {
        // A device of its own for each case.
        RecordingHost calls;
        YD2010 device;
        device.InstallHost(&calls);
        device.b_mode_ = 5;
        device.up_threshold_map_ = {{c.name, {"0601001", 40.0F, 35.0F, false, 2}}};
        device.low2_threshold_map_ = {{c.name, {"0601004", 5.0F, 10.0F, false, 1}}};
        CaptureStdout quiet;
        const auto set = [&](const std::optional<Json::Value>& value) {
            void* address = nullptr;
            int used = 0;
            ASSERT_EQ(device.DeviceIoControl(803, nullptr, 0, &address, sizeof address, used), 0);
            Json::Value& snapshot = *static_cast<Json::Value*>(address);
            if (value) {
                snapshot[c.name] = *value;
            } else {
                snapshot.removeMember(c.name);
            }
        };
        device.RoundDone();
        for (std::size_t k = 0; k < std::size(steps); ++k) {
            const auto& s = steps[k];
            const std::string what = std::string(c.name) + ", step " + std::to_string(k);
            calls.clear();
            calls.on_call = [&](const HostCall& call) {
                if (call.op == "SendSP" && c.when == When::WithTheRecord) set(s.value);
            };
            if (c.when == When::BetweenCycles) set(s.value);
            device.RoundDone();
            std::vector<std::string> expected;
            if (*s.up != '\0')
                expected.push_back(std::string("2,") + c.name + ",0601001," + s.up + ",1");
            if (*s.low2 != '\0')
                expected.push_back(std::string("1,") + c.name + ",0601004," + s.low2 + ",1");
            std::vector<std::string> reported;
            for (const HostCall& call : calls.calls_of("CheckThresholdBool"))
                reported.push_back(call.args);
            EXPECT_EQ(reported, expected) << what;
        }
    }
}

}  // namespace
