// A device's settings against the shape its profile gives them.
#include <gtest/gtest.h>

#include <json/reader.h>

#include <sstream>
#include <string>
#include <vector>

#include "devhost/serve/settings_shape_check.h"

namespace {

// The profile the cases are checked against. One object lists its members, the other has an empty
// list, so whatever stands inside it is taken, as the first case below shows with "anything". The
// modes leave a gap at 4, which lets a case prove that a number is looked up in the list and not
// merely held between the lowest and the highest.
devhost::SettingsShape shape() {
    devhost::SettingsShape s;
    s.members = {{"appSetting", {"b_mode"}}, {"thresholdSetting", {}}};
    s.mode_member = {"appSetting", "b_mode"};
    s.default_mode = 1;
    s.modes = {1, 2, 3, 5};
    s.modes_needing_rules = {1, 3};
    return s;
}

// A text that does not parse is reported as a failure with the text itself, but the test goes on
// with whatever value was left.
Json::Value json(const std::string& text) {
    Json::Value v;
    std::istringstream in(text);
    EXPECT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), in, &v, nullptr)) << text;
    return v;
}

// The tail that a refusal at the top level ends with: the link's own settings and the two objects
// of shape() in one sorted list. It starts with the semicolon so that it follows a refusal with or
// without a suggestion. A setting added to the link or to shape() has to be added here too.
const char* const kKnown =
    "; expected one of appSetting, baud, data_bits, gap_ms, parity, port, rs485, rts, "
    "rts_delay_us, rtu_tcp, slave, stop_bits, tcp, thresholdSetting, timeout_ms";

// Refusals are compared as a whole list, so a case fails on one too many as well as on one
// missing, and two unknown members must give two refusals.
TEST(SettingsShapeCheck, RefusesWhatNeitherTheLinkNorThePluginReads) {
    const struct {
        const char* settings;
        std::vector<std::string> refusals;
    } cases[] = {
        {R"({"port": "/dev/ttyUSB0", "baud": 19200, "slave": 3,
             "appSetting": {"b_mode": 5}, "thresholdSetting": {"anything": {"ID": "x"}}})",
         {}},
        {R"({"tcp": "a:1", "appSetting": {"b_mode": "3"}})", {}},
        {R"({"tcp": "a:1", "buad": 19200})",
         {std::string("s.buad: unknown member (did you mean \"baud\"?)") + kKnown}},
        {R"({"tcp": "a:1", "pariti": "E", "zzzzzz": 1})",
         {std::string("s.pariti: unknown member (did you mean \"parity\"?)") + kKnown,
          std::string("s.zzzzzz: unknown member") + kKnown}},
        {R"({"tcp": "a:1", "appSetting": {"bmode": 1}})",
         {"s.appSetting.bmode: unknown member (did you mean \"b_mode\"?); expected one of b_mode"}},
        {R"({"tcp": "a:1", "appSetting": {"b_mode": 4}})",
         {"s.appSetting.b_mode: 4 is not a mode the plug-in has; expected one of 1, 2, 3, 5"}},
        {R"({"tcp": "a:1", "appSetting": {"b_mode": "unicom"}})",
         {"s.appSetting.b_mode: must be a mode number, one of 1, 2, 3, 5"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(devhost::settings_shape_refusals(json(c.settings), shape(), "s"), c.refusals)
            << c.settings;
    }
}

TEST(SettingsShapeCheck, TellsAModeGivenFromTheDefault) {
    const auto given = devhost::selected_mode(json(R"({"appSetting": {"b_mode": "3"}})"), shape());
    ASSERT_TRUE(given);
    EXPECT_EQ(given->mode, 3);
    EXPECT_TRUE(given->given);
    const auto defaulted = devhost::selected_mode(json(R"({"appSetting": {}})"), shape());
    ASSERT_TRUE(defaulted);
    EXPECT_EQ(defaulted->mode, 1);
    EXPECT_FALSE(defaulted->given);
    // A mode that cannot be read as a number gives no result at all. Were it to fall back to the
    // default, a mistyped mode would silently run as mode 1.
    EXPECT_FALSE(devhost::selected_mode(json(R"({"appSetting": {"b_mode": [1]}})"), shape()));
}

}  // namespace
