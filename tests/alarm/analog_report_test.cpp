// When a measured value is due to be reported to the host.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "alarm/analog_report.h"
#include "tests/support/device_fixture.h"

namespace {

using Setting = SMDVDevice::BAOSetting;

// Gives each test a device with recorded host calls and a clock it can move by hand. Tests put
// settings straight into the device's map, run check(), then read the result, the stored state and
// the calls.
class AnalogReport : public DeviceFixture {
protected:
    // The lambda reads now at the moment it is called, so a test that advances now between two
    // checks moves the clock for the second one.
    int check(float value) {
        return yd2010::check_ao_report(
            dev.ao_setting_map_, "edited", "id", value, [this] { return now; }, dev);
    }
    std::time_t now = 1'765'000'000;  // present-day: a float cannot hold it to the second
};

// The value is far from zero so that wrongly using a default or foreign entry has a chance to
// show. The size check proves that neither failed lookup inserted an entry.
TEST_F(AnalogReport, NoSettingUnderEitherIdReportsNothing) {
    dev.ao_setting_map_["other"] = Setting{};
    EXPECT_EQ(check(1e6f), 0);
    EXPECT_EQ(dev.ao_setting_map_.size(), 1u);
    EXPECT_TRUE(host.calls.empty());
}

TEST_F(AnalogReport, BandsAreStrict) {
    struct Case {
        const char* what;
        Setting s;
        std::vector<std::pair<float, int>> values;  // value, reported
    } cases[] = {
        {"delta 5 around 100",
         {true, 5, false, 0, false, 0, 0, 100},
         {{105, 0}, {95, 0}, {105.5f, 1}, {94.5f, 1}}},
        {"10% around 200",
         {false, 0, true, 10, false, 0, 0, 200},
         {{220, 0}, {180, 0}, {220.5f, 1}, {179.5f, 1}}},
        {"percent band of 0 is empty",
         {false, 0, true, 10, false, 0, 0, 0},
         {{0, 0}, {0.001f, 1}, {-0.001f, 1}}},
        {"10% around -10: the band is mirrored",
         {false, 0, true, 10, false, 0, 0, -10},
         {{-10, 0}, {-9, 0}, {-11, 0}, {-8.9f, 1}, {-11.1f, 1}}},
        {"zeroed entry with delta", {true, 2, false, 0, false, 0, 0, 0}, {{2, 0}, {-2.5f, 1}}},
        {"nothing enabled", {false, 9, false, 9, false, 0, 0, 0}, {{1e9f, 0}, {-1e9f, 0}}},
    };
    for (const auto& c : cases) {
        for (const auto& [value, reported] : c.values) {
            // A report overwrites the stored value and time, so each value needs a fresh entry.
            // Otherwise 105.5 would move the band's centre from 100 before 94.5 is tried.
            dev.ao_setting_map_.clear();
            dev.ao_setting_map_["id"] = c.s;
            EXPECT_EQ(check(value), reported) << c.what << ", value " << value;
        }
    }
}

TEST_F(AnalogReport, PeriodIsJudgedToTheSecond) {
    // The value equals the last reported one and both bands are off, so only the period can cause
    // a report. A period of 1 is 60 seconds: 60 elapsed gives 0, 61 gives 1.
    Setting s{false, 0, false, 0, true, 1.0f, static_cast<std::uint32_t>(now), 50};
    dev.ao_setting_map_["id"] = s;
    now += 60;
    EXPECT_EQ(check(50), 0) << "exactly one period later is not past it";
    now += 1;
    EXPECT_EQ(check(50), 1);
    EXPECT_EQ(dev.ao_setting_map_["id"].last_report_time, static_cast<std::uint32_t>(now));

    dev.ao_setting_map_["id"] = Setting{false, 0, false, 0, true, 1.0f, 0, 0};
    EXPECT_EQ(check(50), 1) << "a never-reported value reports at once";
}

TEST_F(AnalogReport, FirstUseCopiesTheEditedIdsSettingAndKeepsStateUnderTheId) {
    dev.ao_setting_map_["edited"] = Setting{true, 5, false, 0, false, 0, 0, 100};
    EXPECT_EQ(check(110), 1);
    ASSERT_EQ(host.calls_of("CheckAOReport").size(), 1u);
    EXPECT_EQ(host.calls_of("CheckAOReport")[0].args, "id,110");
    EXPECT_EQ(dev.ao_setting_map_["id"].last_report_value, 110.0f);
    EXPECT_EQ(dev.ao_setting_map_["id"].last_report_time, static_cast<std::uint32_t>(now));
    EXPECT_EQ(dev.ao_setting_map_["edited"].last_report_value, 100.0f) << "never changed here";

    // Later changes under the edited id are not seen: the copy is used.
    dev.ao_setting_map_["edited"].delta = 1000;
    // The first report moved the centre to 110, so 116 is 6 away and exceeds the delta of 5. That
    // report moves it to 116, and 117 is then inside the band.
    EXPECT_EQ(check(116), 1);
    EXPECT_EQ(check(117), 0);

    // Copied even when nothing is enabled.
    dev.ao_setting_map_.clear();
    dev.ao_setting_map_["edited"] = Setting{};
    EXPECT_EQ(check(1), 0);
    EXPECT_EQ(dev.ao_setting_map_.count("id"), 1u);
}

}  // namespace
