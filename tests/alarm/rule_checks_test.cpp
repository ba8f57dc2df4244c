// The unicom [AI] reports and the mobile [ALARM] comparisons.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "alarm/rule_checks.h"
#include "tests/support/capture_stdout.h"
#include "tests/support/device_fixture.h"

namespace {

using RuleChecks = DeviceFixture;
// A fixed time keeps the period check independent of when the test runs.
const yd2010::Clock kNow = [] { return std::time_t{1'765'000'000}; };

// The fourth character becomes 6 and the ninth becomes 1, so 012345678 turns into 012645671. Nine
// characters are the least that can be edited; with eight or none the function returns false.
TEST(EditedSignalId, ReplacesOnlyTheFourthAndNinthCharacters) {
    std::string edited;
    ASSERT_TRUE(yd2010::edited_signal_id("abcdefghijk", edited));
    EXPECT_EQ(edited, "abc6efgh1jk");
    ASSERT_TRUE(yd2010::edited_signal_id("012345678", edited));
    EXPECT_EQ(edited, "012645671");
    EXPECT_FALSE(yd2010::edited_signal_id("01234567", edited));
    EXPECT_FALSE(yd2010::edited_signal_id("", edited));
}

// Of the five rules only the first passes every condition. The others each miss one: an id long
// enough to edit, a numeric member, a member at all, or a member that is not null.
TEST_F(RuleChecks, UnicomReportsEachNumericSignalWithItsEditedId) {
    const yd2010::AiMap ai{
        {"A相电压", {"abcdefghijk", "phase A"}},        {"B相电压", {"short", "too short to edit"}},
        {"更新时间", {"012345678901", "not a number"}}, {"不存在", {"012345678901", "absent"}},
        {"零值", {"012345678901", "null member"}},
    };
    Json::Value snap;
    snap["A相电压"] = 231.5;
    snap["B相电压"] = 230.0;
    snap["更新时间"] = "2024-3-5 9:7:2";
    snap["零值"] = Json::Value();
    // The setting exists only under the edited id, so the analog report has to find it there. Both
    // bands are off and the last report time is 0, which makes the period alone call for a report
    // at once.
    dev.ao_setting_map_["abc6efgh1jk"] = {false, 0, false, 0, true, 1, 0, 0};

    yd2010::check_ai_rules(ai, snap, kNow, dev);

    // The threshold check comes before the analog report, and the four skipped rules add no calls
    // of their own.
    ASSERT_EQ(host.ops(), (std::vector<std::string>{"CheckThreshold", "CheckAOReport"}));
    EXPECT_EQ(host.calls[0].args, "abc6efgh1jk,phase A,231.5,1");
    EXPECT_EQ(host.calls[1].args, "abcdefghijk,231.5") << "reported under the id as written";
    EXPECT_TRUE(snap.isMember("不存在")) << "the lookup leaves an absent name as null";
    EXPECT_TRUE(snap["不存在"].isNull());
}

// Runs mobile cycles against a snapshot and captures their trace. The parsed rules live as long as
// the fixture, so a second check() in one test starts from what the first one kept. The captured
// output also accumulates over the cycles, while the host's calls can be cleared between them.
class Mobile : public DeviceFixture {
protected:
    void check(const std::map<std::string, std::string>& rules) {
        rules_ = rules;
        // The parsed rules must follow the current map before the check uses them. Since
        // no_numbers supplies none, the measurements come from snap.
        parsed.follow(rules_, no_numbers);
        yd2010::check_alarm_rules({codes, names, parsed}, snap, no_numbers, dev);
    }
    const yd2010::NoSnapshotNumbers no_numbers{};
    std::map<std::string, std::string> rules_, codes, names;
    yd2010::MobileRules parsed;
    Json::Value snap;
    CaptureStdout out;
};

// The rule's key gives the measurement name before the underscore, and its value gives the alarm
// id and the comparison word. The id then selects the level, threshold, code and name.
TEST_F(Mobile, ComparesAndReportsWithTheCodeText) {
    snap["A相电压"] = 231.5;
    dev.alarm_level_map_["2001"] = 3;
    dev.alarm_value_map_["2001"] = 230.0f;
    codes["2001"] = "12;34;5;";
    names["2001"] = "phase A voltage";
    check({{"A相电压_hi", "2001,upper"}});
    EXPECT_EQ(out.lines(),
              (std::vector<std::string>{"dataName:A相电压 alarmId:2001 alarmComp:upper level:3 "
                                        "realvalue:231.5 vs 230"}));
    ASSERT_EQ(host.calls.size(), 1u);
    EXPECT_EQ(host.calls[0].op, "CheckThresholdBool");
    // The code text and the measurement are joined into one argument without a comma, because the
    // code already ends in a semicolon. The true is the result of 231.5 being above 230.
    EXPECT_EQ(host.calls[0].args, "3,2001,2001,phase A voltage,12;34;5;231.5,true,1");
}

// The device keeps each rule's parse and texts from one cycle to the next:
// whatever changed since must show in the line and in the report.
TEST_F(Mobile, EachCycleTracesWhatItsRuleAndValuesAreNow) {
    codes["2001"] = "c;";
    codes["2002"] = "d;";
    // The steps build on one another, so their order matters. Lowering the threshold from 230 to
    // 229, for example, turns the result for the 229.25 set two steps earlier from false to true.
    const struct {
        const char* what;
        std::function<void(Json::Value&, SMDVDevice&)> change;
        std::map<std::string, std::string> rules;
        const char* line;
        const char* report;  // nullptr: none
    } cycles[] = {
        {"first",
         [](Json::Value& s, SMDVDevice& d) {
             s["A相电压"] = 231.5;
             d.alarm_level_map_["2001"] = 3;
             d.alarm_value_map_["2001"] = 230.0f;
         },
         {{"A相电压_hi", "2001,upper"}},
         "dataName:A相电压 alarmId:2001 alarmComp:upper level:3 realvalue:231.5 vs 230",
         "3,2001,2001,,c;231.5,true,1"},
        {"the same again",
         [](Json::Value&, SMDVDevice&) {},
         {{"A相电压_hi", "2001,upper"}},
         "dataName:A相电压 alarmId:2001 alarmComp:upper level:3 realvalue:231.5 vs 230",
         "3,2001,2001,,c;231.5,true,1"},
        {"value",
         [](Json::Value& s, SMDVDevice&) { s["A相电压"] = 229.25; },
         {{"A相电压_hi", "2001,upper"}},
         "dataName:A相电压 alarmId:2001 alarmComp:upper level:3 realvalue:229.25 vs 230",
         "3,2001,2001,,c;229.25,false,1"},
        {"level",
         [](Json::Value&, SMDVDevice& d) { d.alarm_level_map_["2001"] = 2; },
         {{"A相电压_hi", "2001,upper"}},
         "dataName:A相电压 alarmId:2001 alarmComp:upper level:2 realvalue:229.25 vs 230",
         "2,2001,2001,,c;229.25,false,1"},
        {"threshold",
         [](Json::Value&, SMDVDevice& d) { d.alarm_value_map_["2001"] = 229.0f; },
         {{"A相电压_hi", "2001,upper"}},
         "dataName:A相电压 alarmId:2001 alarmComp:upper level:2 realvalue:229.25 vs 229",
         "2,2001,2001,,c;229.25,true,1"},
        {"word",
         [](Json::Value&, SMDVDevice&) {},
         {{"A相电压_hi", "2001,lower"}},
         "dataName:A相电压 alarmId:2001 alarmComp:lower level:2 realvalue:229.25 vs 229",
         "2,2001,2001,,c;229.25,false,1"},
        {"a real zero",
         [](Json::Value& s, SMDVDevice&) { s["A相电压"] = 0.0; },
         {{"A相电压_hi", "2001,lower"}},
         "dataName:A相电压 alarmId:2001 alarmComp:lower level:2 realvalue:0.0 vs 229",
         "2,2001,2001,,c;0.0,true,1"},
        {"an integer zero, the same bits",
         [](Json::Value& s, SMDVDevice&) { s["A相电压"] = 0; },
         {{"A相电压_hi", "2001,lower"}},
         "dataName:A相电压 alarmId:2001 alarmComp:lower level:2 realvalue:0 vs 229",
         "2,2001,2001,,c;0,true,1"},
        {"null",
         [](Json::Value& s, SMDVDevice&) { s["A相电压"] = Json::Value(); },
         {{"A相电压_hi", "2001,lower"}},
         "dataName:A相电压 alarmId:2001 alarmComp:lower level:2 realvalue:null vs 229",
         nullptr},
        {"another rule",
         [](Json::Value& s, SMDVDevice& d) {
             // This rule takes the place of the previous one as the only entry in the map. Its
             // name, id, threshold and code must all replace the kept ones; 231.5 against 240 then
             // gives false.
             s["B相电压"] = 231.5;
             d.alarm_level_map_["2002"] = 1;
             d.alarm_value_map_["2002"] = 240.0f;
         },
         {{"B相电压_hi", "2002,upper"}},
         "dataName:B相电压 alarmId:2002 alarmComp:upper level:1 realvalue:231.5 vs 240",
         "1,2002,2002,,d;231.5,false,1"},
        {"a member gone",
         [](Json::Value& s, SMDVDevice&) { s.removeMember("B相电压"); },
         {{"B相电压_hi", "2002,upper"}},
         "dataName:B相电压 alarmId:2002 alarmComp:upper level:1 realvalue:null vs 240",
         nullptr},
    };
    std::size_t traced = 0;
    for (const auto& c : cycles) {
        // Only the calls are cleared here. The output keeps all earlier lines, which is why traced
        // counts them and the cycle must add exactly one.
        host.clear();
        c.change(snap, dev);
        check(c.rules);
        const auto lines = out.lines();
        ASSERT_EQ(lines.size(), traced + 1) << c.what;
        EXPECT_EQ(lines.back(), c.line) << c.what;
        traced = lines.size();
        // A null or missing measurement is still traced, as null, but gives the host nothing to
        // compare.
        if (c.report == nullptr) {
            EXPECT_TRUE(host.calls.empty()) << c.what;
        } else {
            ASSERT_EQ(host.calls.size(), 1u) << c.what;
            EXPECT_EQ(host.calls[0].args, c.report) << c.what;
        }
    }
}

// The lines go out together, but a host call that throws leaves them as a
// write per rule did: every rule's up to the one it threw in.
TEST_F(Mobile, AThrowingReportKeepsTheLinesTracedBeforeIt) {
    snap["A相电压"] = 231.5;
    // Each rule needs a level above 0, or it would make no report and the host would have no
    // chance to throw.
    dev.alarm_level_map_ = {{"1", 1}, {"2", 1}, {"3", 1}};
    host.on_call = [](const HostCall& c) {
        // The arguments start with level and id, so this prefix picks out the report of rule 2.
        if (c.args.rfind("1,2,", 0) == 0) throw std::runtime_error("host gave up");
    };
    EXPECT_THROW(
        check({{"A相电压_1", "1,upper"}, {"A相电压_2", "2,upper"}, {"A相电压_3", "3,upper"}}),
        std::runtime_error);
    const auto lines = out.lines();
    // Rule 2's line was traced before its report threw, so it is kept along with rule 1's. Rule 3
    // was never reached.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[1].find("alarmId:2 "), std::string::npos);
}

// A host may change the maps from inside its report: every later rule reads
// its entries as they are then, and nothing freed is read.
TEST_F(Mobile, AReportThatChangesTheMapsIsSeenByTheRulesAfterIt) {
    const struct {
        const char* what;
        std::function<void(SMDVDevice&, std::map<std::string, std::string>&)> change;
        const char* second_line;  // rule 2's, the rule after the report
        const char* second_report;
    } cases[] = {
        {"a level erased", [](SMDVDevice& d, auto&) { d.alarm_level_map_.erase("2"); },
         "dataName:A相电压 alarmId:2 alarmComp:upper level:0 realvalue:231.5 vs 230", nullptr},
        {"a threshold erased", [](SMDVDevice& d, auto&) { d.alarm_value_map_.erase("2"); },
         "dataName:A相电压 alarmId:2 alarmComp:upper level:1 realvalue:231.5 vs 0",
         "1,2,2,,c2;231.5,true,1"},
        {"a code erased", [](SMDVDevice&, auto& texts) { texts.erase("2"); },
         "dataName:A相电压 alarmId:2 alarmComp:upper level:1 realvalue:231.5 vs 230",
         "1,2,2,,231.5,true,1"},
        {"a level changed in place", [](SMDVDevice& d, auto&) { d.alarm_level_map_["2"] = 4; },
         "dataName:A相电压 alarmId:2 alarmComp:upper level:4 realvalue:231.5 vs 230",
         "4,2,2,,c2;231.5,true,1"},
        {"the levels replaced, as many as before",
         [](SMDVDevice& d, auto&) {
             // The map still holds three entries afterwards, so comparing sizes would not reveal
             // the change. Rule 2 must show the new level 5.
             d.alarm_level_map_ = std::map<std::string, int>{{"1", 1}, {"2", 5}, {"3", 1}};
         },
         "dataName:A相电压 alarmId:2 alarmComp:upper level:5 realvalue:231.5 vs 230",
         "5,2,2,,c2;231.5,true,1"},
        {"the thresholds swapped with others",
         [](SMDVDevice& d, auto&) {
             // The swap moves the old entries into other, which is destroyed when the lambda
             // returns. A pointer kept to an old threshold would then dangle; rule 2 must read 2
             // from the new map.
             std::map<std::string, float> other{{"1", 1.0f}, {"2", 2.0f}, {"3", 3.0f}};
             d.alarm_value_map_.swap(other);
         },
         "dataName:A相电压 alarmId:2 alarmComp:upper level:1 realvalue:231.5 vs 2",
         "1,2,2,,c2;231.5,true,1"},
    };
    for (const auto& c : cases) {
        host.clear();
        // All maps are filled again because the previous case left its change in them.
        snap["A相电压"] = 231.5;
        dev.alarm_level_map_ = {{"1", 1}, {"2", 1}, {"3", 1}};
        dev.alarm_value_map_ = {{"1", 230.0f}, {"2", 230.0f}, {"3", 230.0f}};
        codes = {{"1", "c1;"}, {"2", "c2;"}, {"3", "c3;"}};
        host.on_call = [&](const HostCall& call) {
            // Acts only during rule 1's report, after that rule has read its own entries and
            // before rule 2 is checked.
            if (call.args.rfind("1,1,", 0) == 0) c.change(dev, codes);
        };
        const auto traced = out.lines().size();
        check({{"A相电压_1", "1,upper"}, {"A相电压_2", "2,upper"}, {"A相电压_3", "3,upper"}});
        const auto lines = out.lines();
        ASSERT_EQ(lines.size(), traced + 3) << c.what;
        EXPECT_EQ(lines[traced + 1], c.second_line) << c.what;
        // With its level erased, rule 2 reads 0 and stays silent, leaving the reports of rules 1
        // and 3. In the other cases all three report.
        ASSERT_EQ(host.calls.size(), c.second_report != nullptr ? 3u : 2u) << c.what;
        if (c.second_report != nullptr) {
            EXPECT_EQ(host.calls[1].args, c.second_report) << c.what;
        }
        // The change may have erased the entry, and rule 2's own lookup puts it back with a
        // default value.
        EXPECT_EQ(dev.alarm_level_map_.count("2"), 1u) << c.what << ": looked up with insertion";
        EXPECT_EQ(dev.alarm_value_map_.count("2"), 1u) << c.what;
        EXPECT_EQ(codes.count("2"), 1u) << c.what;
    }
}

// Upper and lower are both strict, so 230.0 against 230 is false for each and true only for equal.
// The words are case-sensitive: Upper is unknown and makes no call, which differs from reporting
// false.
TEST_F(Mobile, ComparisonWordsAgainstTheFloatThreshold) {
    dev.alarm_level_map_["1"] = 1;
    dev.alarm_value_map_["1"] = 230.0f;
    const struct {
        double value;
        const char* word;
        const char* result;  // nullptr: no call
    } cases[] = {
        {231.5, "upper", "true"},    {231.5, "lower", "false"}, {231.5, "equal", "false"},
        {231.5, "notequal", "true"}, {230.0, "upper", "false"}, {230.0, "lower", "false"},
        {230.0, "equal", "true"},    {230.0, "Upper", nullptr}, {230.0, "above", nullptr},
    };
    for (const auto& c : cases) {
        host.clear();
        snap["A相电压"] = c.value;
        check({{"A相电压_x", std::string("1,") + c.word}});
        if (c.result == nullptr) {
            EXPECT_TRUE(host.calls.empty()) << c.word;
        } else {
            ASSERT_EQ(host.calls.size(), 1u) << c.word;
            // The result is matched together with its commas and the final 1, so that other text
            // in the arguments cannot satisfy the search.
            EXPECT_NE(host.calls[0].args.find(std::string(",") + c.result + ",1"),
                      std::string::npos)
                << c.value << " " << c.word << ": " << host.calls[0].args;
        }
    }
    // A double-precision measurement is not equal to the float threshold it reads like.
    dev.alarm_value_map_["1"] = 0.1f;
    // The float nearest 0.1 is about 0.1000000015 when widened to double, so equal gives false.
    // The rule's key has no underscore here, and the whole key serves as the name.
    snap["总功率因数"] = 0.1;
    host.clear();
    check({{"总功率因数", "1,equal"}});
    EXPECT_NE(host.calls.at(0).args.find(",false,1"), std::string::npos);
}

// Names alike in their first bytes, or one the start of another: each rule
// finds its own measurement, or none.
TEST_F(Mobile, EachRuleFindsTheMeasurementOfItsOwnName) {
    // These two names differ only in their last character, so comparing a fixed number of leading
    // bytes could confuse them. The names further down are prefixes of one another, which a
    // comparison without the length would mix up.
    snap["三相平均相电压"] = 230.5;
    snap["三相平均相电流"] = 5.25;
    snap["频率"] = 50.0;
    snap["频率偏差"] = 0.5;
    check({{"三相平均相功率_r", "1,upper"},
           {"三相平均相电压_r", "2,upper"},
           {"三相平均相电流_r", "3,upper"},
           {"频_r", "4,upper"},
           {"频率_r", "5,upper"},
           {"频率偏差_r", "6,upper"}});
    // The lines follow the byte order of the rule keys. No levels are set, so each line shows
    // level 0, and a name without a member of its own shows null and not a neighbour's value.
    EXPECT_EQ(out.lines(),
              (std::vector<std::string>{
                  "dataName:三相平均相功率 alarmId:1 alarmComp:upper level:0 realvalue:null vs 0",
                  "dataName:三相平均相电压 alarmId:2 alarmComp:upper level:0 realvalue:230.5 vs 0",
                  "dataName:三相平均相电流 alarmId:3 alarmComp:upper level:0 realvalue:5.25 vs 0",
                  "dataName:频 alarmId:4 alarmComp:upper level:0 realvalue:null vs 0",
                  "dataName:频率 alarmId:5 alarmComp:upper level:0 realvalue:50.0 vs 0",
                  "dataName:频率偏差 alarmId:6 alarmComp:upper level:0 realvalue:0.5 vs 0"}));
}

TEST_F(Mobile, RulesWithoutALevelOrAMeasurementOnlyTrace) {
    snap["A相电压"] = 231.5;
    snap["更新时间"] = "2024-3-5 9:7:2";
    // Id 9 has a level above 0, so the rules that use it stay silent because of their measurement
    // or word and not for want of a level.
    dev.alarm_level_map_["9"] = 2;
    check({
        {"A相电压_nolevel", "8,upper"},  // no level known: 0
        {"B相电压_absent", "9,lower"},   // measurement absent
        {"更新时间_text", "9,upper"},    // measurement is text
        {"A相电压", "9"},                // no comma: "9" is also the word
    });
    EXPECT_TRUE(host.calls.empty());
    EXPECT_EQ(out.lines().size(), 4u);
    // The key without a suffix sorts before the one that extends it, so the rule listed last is
    // traced first. Lacking a comma, it uses 9 both as id and as word, and 9 is no known
    // comparison.
    EXPECT_EQ(out.lines()[0],
              "dataName:A相电压 alarmId:9 alarmComp:9 level:2 realvalue:231.5 vs 0");
    EXPECT_EQ(out.lines()[1],
              "dataName:A相电压 alarmId:8 alarmComp:upper level:0 realvalue:231.5 vs 0");
    EXPECT_EQ(out.lines()[2],
              "dataName:B相电压 alarmId:9 alarmComp:lower level:2 realvalue:null vs 0");
    EXPECT_EQ(dev.alarm_level_map_.count("8"), 1u) << "looked up with insertion, as 0";
}

}  // namespace
