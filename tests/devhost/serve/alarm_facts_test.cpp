// What an alarm is, from the plug-in's calls: its signal's name (for the
// mobile convention the threshold settings'), its value, and the order an
// operator reads alarms in.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <optional>
#include <sstream>
#include <string>

#include <json/reader.h>

#include "devhost/serve/alarm_facts.h"

namespace {

using devhost::AlarmFacts;

TEST(AlarmFacts, SignalAndValueFromEachConventionsCall) {
    const std::map<std::string, std::string> names = {{"2001", "A相过压"}};
    struct Case {
        const char* what;
        const char* signal_name;
        const char* alarm_id;
        const char* value_text;
        const char* alarm_text;
        const char* signal;
        std::optional<double> value;
    };
    // A signal name equal to the alarm id marks the mobile convention: the name is looked up by
    // id, and the value is the last field of the code text, so N1;0419;1;-3.5 gives -3.5. In the
    // fourth case the map has the id, but the signal name differs from it, so the map is not used.
    // A value text must be a number as a whole, which 246 V is not, and finite, which rules out
    // nan.
    const Case cases[] = {
        {"per-signal thresholds: the measurement and its value", "A相电压", "0418001", "246",
         "当前值246高于阈值:240", "A相电压", 246},
        {"mobile: the settings' name, the value that ends the code text", "2001", "2001", "A相过压",
         "N1;0418;1;244.21000671386719", "A相过压", 244.21000671386719},
        {"mobile, an alarm the settings do not name: its id", "2002", "2002", "", "N1;0419;1;-3.5",
         "2002", -3.5},
        {"a name that is no alarm id is the plug-in's own", "A相电压", "2001", "x", "", "A相电压",
         std::nullopt},
        {"no number in either text", "A相电压", "0418001", "246 V", "a;b;c", "A相电压",
         std::nullopt},
        {"a value text that is not finite", "A相电压", "0418001", "nan", "", "A相电压",
         std::nullopt},
    };
    for (const Case& c : cases) {
        const AlarmFacts f = devhost::threshold_bool_facts(3, c.signal_name, c.alarm_id,
                                                           c.value_text, c.alarm_text, names);
        EXPECT_EQ(f.signal, c.signal) << c.what;
        EXPECT_EQ(f.id, c.alarm_id) << c.what;
        EXPECT_EQ(f.level, 3) << c.what;
        // Both sides are optionals, so a 0 returned in place of no value would fail.
        EXPECT_EQ(f.value, c.value) << c.what;
    }
}

TEST(AlarmFacts, TheThresholdSettingsNameTheirSignals) {
    Json::Value settings;
    std::string why;
    std::istringstream text(R"({"thresholdSetting": {
        "2001": {"SignalName": "A相过压", "ID": "0418"},
        "2002": {"ID": "0419"}, "2003": {"SignalName": ""}, "2004": {"SignalName": 5},
        "2005": "A相过压"}})");
    ASSERT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), text, &settings, &why)) << why;
    // Only 2001 is kept, as an object whose SignalName is a non-empty string. 2002 lacks the name,
    // 2003 has it empty, 2004 has a number and 2005 is no object.
    EXPECT_EQ(devhost::threshold_signal_names(settings),
              (std::map<std::string, std::string>{{"2001", "A相过压"}}));
    // Settings that are not an object give an empty map, not an exception.
    EXPECT_TRUE(devhost::threshold_signal_names(Json::Value("x")).empty());
}

TEST(AlarmFacts, TheMostSevereFirstThenTheOldest) {
    const auto at = [](int s) {
        return std::chrono::system_clock::time_point(std::chrono::seconds(s));
    };
    const auto alarm = [&](std::optional<int> level, int raised) {
        AlarmFacts f;
        f.level = level;
        f.raised = at(raised);
        return f;
    };
    struct Case {
        const char* what;
        AlarmFacts first, second;
    };
    // A missing level sorts below even -5, so it cannot be treated as level 0.
    const Case cases[] = {
        {"a larger level is more severe, however young", alarm(2, 50), alarm(1, 10)},
        {"the same level: the older first", alarm(1, 10), alarm(1, 50)},
        {"a negative level below level 0", alarm(0, 50), alarm(-1, 10)},
        {"no level after every level", alarm(-5, 50), alarm(std::nullopt, 10)},
        {"no level either: the older first", alarm(std::nullopt, 10), alarm(std::nullopt, 50)},
    };
    for (const Case& c : cases) {
        EXPECT_TRUE(devhost::more_urgent(c.first, c.second)) << c.what;
        // Both directions are checked, since a comparison that returned true for everything would
        // pass the first alone.
        EXPECT_FALSE(devhost::more_urgent(c.second, c.first)) << c.what;
    }
    // An alarm must not come before its equal, as std::sort requires of a comparison.
    EXPECT_FALSE(devhost::more_urgent(alarm(1, 10), alarm(1, 10))) << "a strict order";
}

}  // namespace
