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

// Leading blanks and a sign are accepted, reading stops at the first character that is not a
// digit, and text without a number gives 0. So "2.5" yields 2 and "5x" yields 5.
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

TEST(SettingText, FloatsAreReadLikeAtof) {
    const struct {
        const char* text;
        float expected;
    } cases[] = {
        {"250.5", 250.5f}, {" -0.25", -0.25f}, {"1e2V", 100.0f}, {"abc", 0.0f}, {"", 0.0f},
    };
    // Exact comparison works because 250.5, -0.25 and 100 have exact binary forms. In "1e2V" the
    // exponent is read before the V ends the number.
    for (const auto& c : cases) EXPECT_EQ(yd2010::setting_float(c.text), c.expected) << c.text;
}

// An absent result and 0 are different answers: null or a missing member leaves the mode unset,
// while "abc" counts as given and reads as 0. A fraction is cut, so 3.9 becomes 3.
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

// An appSetting of the wrong type is ignored, but a b_mode of the wrong type throws, so callers
// must be ready for Json::LogicError.
TEST(DeviceSettings, BModeHoldingAnArrayOrObjectIsRefusedByJsoncpp) {
    for (const char* settings : {R"({"appSetting": {"b_mode": [1]}})",
                                 R"({"appSetting": {"b_mode": {"v": 1}}})"}) {
        EXPECT_THROW(yd2010::configured_b_mode(json(settings)), Json::LogicError) << settings;
    }
}

TEST(DeviceSettings, ModeWordNamesTheRuleDirectory) {
    const struct {
        int mode;
        const char* word;
    } cases[] = {{1, "unicom"}, {2, "telecom"}, {3, "mobile"}, {5, "unicom"},
                 {0, "unicom"}, {4, "unicom"}, {-1, "unicom"}, {INT_MAX, "unicom"}};
    // Modes 2 and 3 have words of their own. The other values tried, negative and INT_MAX
    // included, fall back to the word of mode 1.
    for (const auto& c : cases) EXPECT_EQ(yd2010::mode_word(c.mode), c.word) << c.mode;
}

}  // namespace
