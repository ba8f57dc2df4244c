// The application settings: the alarm convention, the rule directory it
// names, and the order in which InitSetting applies the settings.
#include <gtest/gtest.h>

#include <climits>
#include <optional>
#include <string>
#include <vector>

#include <json/value.h>

#include "config/device_settings.h"
#include "config/setting_text.h"
#include "tests/support/json_text.h"
#include "tests/support/settings_fixture.h"

namespace {

// Reading stops at the first character that cannot continue an integer, so "2.5" gives 2 and "5x"
// gives 5. Text without leading digits gives 0, which makes "abc" and "" indistinguishable from a
// configured 0.
TEST(SettingText, IntegersAreReadLikeAtoiAndSaturateOutsideInt) {
    const struct {
        const char* text;
        int expected;
    } cases[] = {
        {"3", 3},
        {" \t-2", -2},
        {"+7", 7},
        {"5x", 5},
        {"2.5", 2},
        {"abc", 0},
        {"", 0},
        {"2147483647", INT_MAX},
        {"-2147483648", INT_MIN},
        // Wrapping would make this 3, a convention nobody configured.
        {"4294967299", INT_MAX},
        {"-99999999999999999999", INT_MIN},
    };
    for (const auto& c : cases) EXPECT_EQ(yd2010::setting_int(c.text), c.expected) << c.text;
}

// Exact comparison works here because 250.5, -0.25 and 100 have exact float representations. A new
// row with a value such as 0.1 needs the f suffix on its expected value to compare equal.
TEST(SettingText, FloatsAreReadLikeAtof) {
    const struct {
        const char* text;
        float expected;
    } cases[] = {
        {"250.5", 250.5f}, {" -0.25", -0.25f}, {"1e2V", 100.0f}, {"abc", 0.0f}, {"", 0.0f},
    };
    for (const auto& c : cases) EXPECT_EQ(yd2010::setting_float(c.text), c.expected) << c.text;
}

// The optional separates a mode that was not given from one that reads as 0: a null b_mode yields
// nullopt, while "abc" yields 0. An appSetting that is not an object counts as not given rather
// than as an error.
TEST(DeviceSettings, BModeIsTakenFromAppSettingOnlyWhenGiven) {
    const struct {
        const char* settings;
        std::optional<int> expected;
    } cases[] = {
        {R"({})", std::nullopt},
        {R"({"appSetting": null})", std::nullopt},
        {R"({"appSetting": "b_mode=3"})", std::nullopt},
        {R"({"appSetting": [3]})", std::nullopt},
        {R"({"appSetting": {}})", std::nullopt},
        {R"({"appSetting": {"b_mode": null}})", std::nullopt},
        {R"({"appSetting": {"b_mode": 3}})", 3},
        {R"({"appSetting": {"b_mode": "3"}})", 3},
        {R"({"appSetting": {"b_mode": 3.9}})", 3},
        {R"({"appSetting": {"b_mode": "5x"}})", 5},
        {R"({"appSetting": {"b_mode": "abc"}})", 0},
        {R"({"appSetting": {"b_mode": -4}})", -4},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(yd2010::configured_b_mode(json(c.settings)), c.expected) << c.settings;
    }
}

// A b_mode that is present and not null is converted, and jsoncpp throws when asked to convert an
// array or object. An array in place of appSetting itself is merely ignored, as the previous test
// shows.
TEST(DeviceSettings, BModeHoldingAnArrayOrObjectIsRefusedByJsoncpp) {
    for (const char* settings :
         {R"({"appSetting": {"b_mode": [1]}})", R"({"appSetting": {"b_mode": {"v": 1}}})"}) {
        EXPECT_THROW(yd2010::configured_b_mode(json(settings)), Json::LogicError) << settings;
    }
}

// Only 2 and 3 have a word of their own. Any other number falls back to "unicom", so mode 5
// searches the same directory as mode 1 although the two load different things.
TEST(DeviceSettings, ModeWordNamesTheRuleDirectory) {
    const struct {
        int mode;
        const char* word;
    } cases[] = {{1, "unicom"}, {2, "telecom"}, {3, "mobile"},  {5, "unicom"},
                 {0, "unicom"}, {4, "unicom"},  {-1, "unicom"}, {INT_MAX, "unicom"}};
    for (const auto& c : cases) EXPECT_EQ(yd2010::mode_word(c.mode), c.word) << c.mode;
}

using InitSetting = SettingsFixture;

TEST_F(InitSetting, SettlesTheModeThenSearchesItsDirectoryThenAppliesTheHostSettings) {
    const struct {
        const char* settings;
        int mode;
        const char* mode_line;  // nullptr: none
        const char* directory;
    } cases[] = {
        {R"({})", 1, nullptr, "unicom"},
        {R"({"appSetting": "3"})", 1, nullptr, "unicom"},
        {R"({"appSetting": {"b_mode": null}})", 1, nullptr, "unicom"},
        {R"({"appSetting": {"b_mode": 3}})", 3, "InitSetting 12 b_mode_:3", "mobile"},
        {R"({"appSetting": {"b_mode": "3"}})", 3, "InitSetting 12 b_mode_:3", "mobile"},
        {R"({"appSetting": {"b_mode": "2"}})", 2, "InitSetting 12 b_mode_:2", "telecom"},
        {R"({"appSetting": {"b_mode": 5}})", 5, "InitSetting 12 b_mode_:5", "unicom"},
        {R"({"appSetting": {"b_mode": "abc"}})", 0, "InitSetting 12 b_mode_:0", "unicom"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.settings);
        // A new device per row starts from mode 1, so the rows without b_mode show the default and
        // not the mode left by an earlier row.
        YD2010 fresh;
        fresh.InstallHost(&host);
        fresh.data_id_ = 12;
        host.clear();
        // An arbitrary result that InitSetting must hand back, which shows that its return value
        // comes from the host.
        host.init_setting_result = 42;
        CaptureStdout capture;

        EXPECT_EQ(fresh.InitSetting(json(c.settings)), 42);

        EXPECT_EQ(fresh.b_mode_, c.mode);
        const auto lines = capture.lines();
        ASSERT_FALSE(lines.empty());
        // The mode line is written only when b_mode was given, and it then pushes the search lines
        // down by one.
        const std::size_t first_test = c.mode_line ? 1 : 0;
        if (c.mode_line) {
            EXPECT_EQ(lines[0], c.mode_line);
        }
        // No rule file exists, so the search goes through the four candidates in ./ini/ before it
        // reaches the convention's directory. With a mode line the first of those is lines[1] and
        // the directory's first is lines[5]; this check keeps both indexes in range.
        ASSERT_GT(lines.size(), first_test + 4);
        EXPECT_EQ(lines[first_test], "test ini/yaml:./ini/12.yaml");
        EXPECT_EQ(lines[first_test + 4],
                  std::string("test ini/yaml:./ini/") + c.directory + "/12.yaml");
        ASSERT_EQ(host.ops(), (std::vector<std::string>{"InitSetting"}));
        EXPECT_EQ(host.calls[0].args, streamed(json(c.settings)))
            << "the host gets the whole settings unchanged";
    }
}

TEST_F(InitSetting, ALaterCallWithoutBModeKeepsTheConvention) {
    init(R"({"appSetting": {"b_mode": 3}})");
    init(R"({"appSetting": {"other": 1}})");
    EXPECT_EQ(dev.b_mode_, 3);
    // The second call writes no mode line, so index 4 is the fifth candidate, the first one in the
    // convention's directory. It proves that the kept mode also steers the search.
    EXPECT_EQ(output.at(4), "test ini/yaml:./ini/mobile/12.yaml");
    EXPECT_EQ(host.calls_of("InitSetting").size(), 2u);
}

TEST_F(InitSetting, RulesAndThresholdsAreLoadedBeforeTheHostSeesTheSettings) {
    work.write("ini/12.ini", "[AI]\nA相电压=0418101001,A相电压\n[ALARM]\nA相电压_1=1\n");
    std::size_t ai_entries = 0;
    std::size_t up_entries = 0;
    // The sizes are sampled while the host call is running. Checking the maps after init returned
    // would pass even if they had been filled after the host call.
    host.on_call = [&](const HostCall& call) {
        if (call.op != "InitSetting") return;
        ai_entries = dev.ai_map_.size();
        up_entries = dev.up_threshold_map_.size();
    };

    init(R"({"appSetting": {"b_mode": 1}})");
    EXPECT_EQ(ai_entries, 1u);

    // Mode 5 is needed for this half because it is the mode that fills the threshold maps, and the
    // Up level is stored only when its value, recovery and alarm level are all given.
    init(R"({"appSetting": {"b_mode": 5}, "thresholdSetting": {"a": {"ID": "0418",
            "SignalName": "A相电压", "UpValue": 250, "UpReconverValue": 245, "UpAlarmLevel": 2}}})");
    EXPECT_EQ(up_entries, 1u);
}

TEST_F(InitSetting, AFailingSettingEndsItBeforeTheHostWithTheDataIdStamped) {
    // The id differs from the 12 used elsewhere, so finding 1234 in data_ shows that this call
    // stamped it, before b_mode was read.
    dev.data_id_ = 1234;
    EXPECT_THROW(init(R"({"appSetting": {"b_mode": [3]}})"), Json::LogicError);
    EXPECT_FALSE(host_settings_applied());
    // The exception leaves while b_mode is being converted, so the mode is never assigned and
    // keeps its default of 1.
    EXPECT_EQ(dev.b_mode_, 1);
    EXPECT_EQ(dev.data_.data_id, 1234u);
    EXPECT_TRUE(output.empty()) << "the search has not started";
}

}  // namespace
