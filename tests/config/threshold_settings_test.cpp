// thresholdSetting: alarm codes and names in mode 3, the four threshold maps
// in mode 5.
#include <gtest/gtest.h>

#include <climits>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include <json/value.h>

#include "config/threshold_settings.h"
#include "tests/support/capture_stdout.h"
#include "tests/support/json_text.h"
#include "tests/support/settings_fixture.h"

namespace {

using yd2010::ThresholdEntry;
using yd2010::ThresholdMap;

// Calls the threshold stage directly on maps owned by the fixture, without a device. The maps keep
// their content between loads within one test, which the tests of clearing and accumulating rely
// on; each test starts with a new fixture and empty maps.
class Thresholds : public ::testing::Test {
protected:
    // Runs the threshold stage for data id 12 and returns what it wrote.
    std::vector<std::string> load(int mode, const Json::Value& settings) {
        CaptureStdout capture;
        // The stage changes these maps in place. The four threshold maps share one type, so the
        // compiler would not notice a swapped order; the test with a distinct value per level
        // would.
        yd2010::load_threshold_settings(settings, mode, 12, {code, name, host_level, host_value},
                                        {up, up2, low, low2});
        return capture.lines();
    }
    // Json::Value converts implicitly from a string, so without this overload the JSON text would
    // be passed on as one string value instead of being parsed.
    std::vector<std::string> load(int mode, const std::string& settings) {
        return load(mode, json(settings));
    }
    // Needed for literals, which convert equally well to std::string and to Json::Value; without
    // an exact match the call would be ambiguous.
    std::vector<std::string> load(int mode, const char* settings) {
        return load(mode, json(settings));
    }

public:  // the tests name the maps by pointer to member
    // In a class derived from the fixture, as TEST_F generates, an expression such as
    // &Thresholds::up is refused for a protected member, so these have to be public.
    std::map<std::string, std::string> code, name;
    std::map<std::string, int> host_level;
    std::map<std::string, float> host_value;
    ThresholdMap up, up2, low, low2;
};

// One member that completes every level, with values that tell them apart.
Json::Value complete_signal() {
    // Each recovery lies on the proper side of its threshold, below it for the Up levels and above
    // it for the Low levels, so loading this signal writes no correction line. Up2 gives its
    // numbers as text, and the fractions used for Low2 are exact in a float.
    return json(R"({"ID": "0418", "SignalName": "A相电压",
        "UpValue": 250, "UpReconverValue": 245, "UpAlarmLevel": 2,
        "Up2Value": "260", "Up2ReconverValue": "255", "Up2AlarmLevel": "3",
        "LowValue": 200, "LowReconverValue": 205, "LowAlarmLevel": 4,
        "Low2Value": 190.5, "Low2ReconverValue": 195.5, "Low2AlarmLevel": 5})");
}

Json::Value mode5_settings(const Json::Value& members) {
    Json::Value settings;
    settings["thresholdSetting"] = members;
    return settings;
}

TEST_F(Thresholds, OneUpLevelFillsOnlyTheUpMap) {
    const auto lines = load(5, R"({"thresholdSetting": {"x": {"ID": "0418",
        "SignalName": "A相电压", "UpValue": 250, "UpReconverValue": 245, "UpAlarmLevel": 2}}})");
    // An entry holds the code, the threshold, the recovery value, the alarm-active flag and the
    // alarm level. The code is the ID followed by a suffix for the level, here "0418" and "001",
    // and the map key is the signal name.
    EXPECT_EQ(up, (ThresholdMap{{"A相电压", ThresholdEntry{"0418001", 250.0f, 245.0f, false, 2}}}));
    EXPECT_TRUE(up2.empty() && low.empty() && low2.empty());
    EXPECT_TRUE(lines.empty()) << "mode 5 loads silently";
}

// The suffixes run 001 for Up, 002 for Up2, 003 for Low and 004 for Low2. All four entries share
// one signal name, which works because each level has a separate map.
TEST_F(Thresholds, EachLevelGoesToItsOwnMapWithItsSuffix) {
    Json::Value members;
    members["x"] = complete_signal();
    load(5, mode5_settings(members));
    EXPECT_EQ(up, (ThresholdMap{{"A相电压", ThresholdEntry{"0418001", 250.0f, 245.0f, false, 2}}}));
    EXPECT_EQ(up2,
              (ThresholdMap{{"A相电压", ThresholdEntry{"0418002", 260.0f, 255.0f, false, 3}}}));
    EXPECT_EQ(low,
              (ThresholdMap{{"A相电压", ThresholdEntry{"0418003", 200.0f, 205.0f, false, 4}}}));
    EXPECT_EQ(low2,
              (ThresholdMap{{"A相电压", ThresholdEntry{"0418004", 190.5f, 195.5f, false, 5}}}));
}

// Four levels, three members and three defects make 36 loads. A level is stored only with its
// value, recovery and alarm level all present, and null or empty text counts as absent, not as 0.
TEST_F(Thresholds, AnIncompleteLevelIsSkippedWhileTheOthersLoad) {
    const struct {
        const char* prefix;
        ThresholdMap Thresholds::*map;
    } levels[] = {{"Up", &Thresholds::up},
                  {"Up2", &Thresholds::up2},
                  {"Low", &Thresholds::low},
                  {"Low2", &Thresholds::low2}};
    // "absent" is a marker for this loop and is never loaded: it makes the field be removed,
    // whereas the null and the empty string are written into it.
    const Json::Value defects[] = {Json::Value(), Json::Value(""), Json::Value("absent")};
    for (const auto& broken : levels) {
        for (const char* member : {"Value", "ReconverValue", "AlarmLevel"}) {
            for (const Json::Value& defect : defects) {
                const std::string field = std::string(broken.prefix) + member;
                SCOPED_TRACE(field + " " + streamed(defect));
                Json::Value signal = complete_signal();
                if (defect == Json::Value("absent")) {
                    signal.removeMember(field);
                } else {
                    signal[field] = defect;
                }
                Json::Value members;
                members["x"] = signal;
                load(5, mode5_settings(members));
                for (const auto& level : levels) {
                    // Both references point into the same array, so comparing addresses identifies
                    // the broken level: its map must be empty and the other three must hold one
                    // entry. Entries from the previous round cannot disturb the count because each
                    // mode 5 load clears the maps first.
                    EXPECT_EQ((this->*level.map).size(), &level == &broken ? 0u : 1u)
                        << level.prefix;
                }
            }
        }
    }
}

TEST_F(Thresholds, ARecoveryBeyondItsThresholdClearsAtTheThreshold) {
    Json::Value signal = complete_signal();  // Up 250, Up2 260, Low 200, Low2 190.5
    // An Up alarm must clear at or below its threshold, so a recovery of 255 over a threshold of
    // 250 is stored as 250. For Low the rule is mirrored: 195 under a threshold of 200 is stored
    // as 200.
    signal["UpReconverValue"] = 255;
    signal["Up2ReconverValue"] = 260;  // on the threshold: kept, no line
    signal["LowReconverValue"] = 195;
    signal["Low2ReconverValue"] = 195.5;  // the right side: kept
    Json::Value members;
    members["x"] = signal;
    const auto lines = load(5, mode5_settings(members));
    EXPECT_EQ(std::get<2>(up["A相电压"]), 250.0f);
    EXPECT_EQ(std::get<2>(up2["A相电压"]), 260.0f);
    EXPECT_EQ(std::get<2>(low["A相电压"]), 200.0f);
    EXPECT_EQ(std::get<2>(low2["A相电压"]), 195.5f);
    // Exactly two lines, one per corrected level. The Up2 recovery equal to its threshold and the
    // valid Low2 recovery must produce none.
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "thresholdSetting A相电压: UpReconverValue 255 is above UpValue 250, "
                         "the alarm clears at 250",
                         "thresholdSetting A相电压: LowReconverValue 195 is below LowValue "
                         "200, "
                         "the alarm clears at 200"}));
}

TEST_F(Thresholds, MembersWithoutIdOrSignalNameAreSkippedWhole) {
    // Each would load a complete Up level if it were not skipped.
    const char* incomplete[] = {
        R"({"SignalName": "B相电压"})",
        R"({"ID": null, "SignalName": "B相电压"})",
        R"({"ID": "", "SignalName": "B相电压"})",
        R"({"ID": "0419"})",
        R"({"ID": "0419", "SignalName": null})",
        R"({"ID": "0419", "SignalName": ""})",
        R"(7)",
        R"("0419")",
        R"([{"ID": "0419", "SignalName": "B相电压"}])",
    };
    // The incomplete member is named "a" and the complete one "b", so the loader meets the bad one
    // first and has to carry on past it.
    for (const char* member : incomplete) {
        SCOPED_TRACE(member);
        Json::Value members;
        members["a"] = json(member);
        // Only an object can take named members; jsoncpp would throw on indexing the number, the
        // text or the list by name.
        if (members["a"].isObject()) {
            members["a"]["UpValue"] = 1;
            members["a"]["UpReconverValue"] = 1;
            members["a"]["UpAlarmLevel"] = 1;
        }
        members["b"] = complete_signal();
        EXPECT_NO_THROW(load(5, mode5_settings(members)));
        EXPECT_EQ(up.size(), 1u);
        EXPECT_EQ(up.count("A相电压"), 1u) << "the complete member still loads";
        EXPECT_EQ(low2.size(), 1u);
    }
}

// The number at the start of the text is used, so " 250.5V" gives 250.5 and a level of "2.5" gives
// 2. Text without a number gives 0 and still counts as given. "1e39" exceeds the float range and
// becomes infinity, while the oversized level stops at INT_MAX.
TEST_F(Thresholds, NumbersMayBeGivenAsTextAndAreReadLeniently) {
    const struct {
        const char* value;
        const char* alarm_level;
        float threshold;
        int level;
    } cases[] = {
        {"250.5", "2", 250.5f, 2},
        {R"("250.5")", R"("2")", 250.5f, 2},
        {R"(" 250.5V")", R"("2.5")", 250.5f, 2},
        {R"("abc")", R"("x")", 0.0f, 0},
        {"-1e3", "-1", -1000.0f, -1},
        {R"("1e39")", R"("99999999999")", std::numeric_limits<float>::infinity(), INT_MAX},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        // The recovery is fixed at 1, which lies above the thresholds 0 and -1000 in two rows and
        // is corrected there. That is why neither the stored recovery nor the output is checked.
        load(5, std::string(R"({"thresholdSetting": {"x": {"ID": 418, "SignalName": "Ia",
            "UpValue": )") +
                    c.value + R"(, "UpReconverValue": 1, "UpAlarmLevel": )" + c.alarm_level +
                    "}}}");
        // Has to come before the lookups below, because operator[] would insert a default entry
        // and hide that nothing was loaded.
        ASSERT_EQ(up.count("Ia"), 1u);
        EXPECT_EQ(std::get<0>(up["Ia"]), "418001") << "a numeric ID is read as its text";
        EXPECT_EQ(std::get<1>(up["Ia"]), c.threshold);
        EXPECT_EQ(std::get<4>(up["Ia"]), c.level);
    }
}

TEST_F(Thresholds, EveryLoadStartsFromEmptyMapsAndInactiveAlarms) {
    // In the last row the list holds a complete signal, yet nothing is loaded: in mode 5 only an
    // object is accepted as thresholdSetting.
    const char* settings[] = {
        R"({})",
        R"({"thresholdSetting": null})",
        R"({"thresholdSetting": "x"})",
        R"({"thresholdSetting": [{"ID": "0418", "SignalName": "A相电压", "UpValue": 250,
            "UpReconverValue": 245, "UpAlarmLevel": 2}]})",
    };
    for (const char* s : settings) {
        SCOPED_TRACE(s);
        // Each map gets an entry with an active alarm, so the check shows that old entries are
        // removed even when the settings supply no replacement.
        for (ThresholdMap* map : {&up, &up2, &low, &low2}) {
            (*map)["A相电压"] = ThresholdEntry{"0418001", 1.0f, 1.0f, true, 1};
        }
        EXPECT_TRUE(load(5, s).empty());
        EXPECT_TRUE(up.empty() && up2.empty() && low.empty() && low2.empty());
    }

    // The entry has the same code and limits as the one about to be loaded and differs only in its
    // active flag, so the flag alone shows that the entry was rebuilt and not kept.
    up["A相电压"] = ThresholdEntry{"0418001", 250.0f, 245.0f, true, 2};
    Json::Value members;
    members["x"] = complete_signal();
    load(5, mode5_settings(members));
    EXPECT_FALSE(std::get<3>(up["A相电压"])) << "a standing alarm is reset by the reload";
}

// Jsoncpp keeps object members sorted by name, so "last" means last by member name and not by
// position in the text. Member b has no Low level, so the signal ends with b's Up entry, coded
// 0002001, beside a's Low entry, coded 0001003.
TEST_F(Thresholds, TheLastMemberWithTheSameSignalNameWinsLevelByLevel) {
    load(5, R"({"thresholdSetting": {
        "a": {"ID": "0001", "SignalName": "Ia", "UpValue": 10, "UpReconverValue": 9,
              "UpAlarmLevel": 1, "LowValue": 1, "LowReconverValue": 2, "LowAlarmLevel": 1},
        "b": {"ID": "0002", "SignalName": "Ia", "UpValue": 20, "UpReconverValue": 19,
              "UpAlarmLevel": 2}}})");
    EXPECT_EQ(up, (ThresholdMap{{"Ia", ThresholdEntry{"0002001", 20.0f, 19.0f, false, 2}}}));
    EXPECT_EQ(low, (ThresholdMap{{"Ia", ThresholdEntry{"0001003", 1.0f, 2.0f, false, 1}}}));
}

TEST_F(Thresholds, MobileAlarmGetsItsCodeTextNameAndReportLine) {
    // The level and value are keyed by the alarm's member name, "2001", not by its ID of 101. They
    // appear in the report line but do not enter the code text.
    host_level["2001"] = 2;
    host_value["2001"] = 230.5f;
    const auto lines = load(3, R"({"thresholdSetting": {"2001": {"NMAlarmID": "0418",
        "ID": 101, "SignalNumber": "1", "SignalName": "A相电压过压"}}})");
    EXPECT_EQ(lines, (std::vector<std::string>{"here 1", "here 2", "here 2001",
                                               "mobile:2001:0418;101;1; level:2 value:230.5"}));
    // The code text joins NMAlarmID, ID and SignalNumber in that order and puts a semicolon after
    // each, including the last. The numeric 101 is written as its text.
    EXPECT_EQ(code, (std::map<std::string, std::string>{{"2001", "0418;101;1;"}}));
    EXPECT_EQ(name, (std::map<std::string, std::string>{{"2001", "A相电压过压"}}));
}

// Absent and null fields are reported, while an empty string counts as given: the SignalNumber ""
// in the third row produces no line. The semicolons are written regardless, so a field keeps its
// position, as in "N;;S;".
TEST_F(Thresholds, MissingCodeFieldsAreReportedAndLeftEmpty) {
    const struct {
        const char* alarm;
        std::vector<std::string> missing;
        const char* code_text;
    } cases[] = {
        {R"({"SignalName": "x"})",
         {"12 NMAlarmID is missing", "12 ID is missing", "12 SignalNumber is missing"},
         ";;;"},
        {R"({"NMAlarmID": "N", "ID": null, "SignalNumber": "S"})", {"12 ID is missing"}, "N;;S;"},
        {R"({"ID": "I", "SignalNumber": ""})", {"12 NMAlarmID is missing"}, ";I;;"},
        {R"({"NMAlarmID": 7, "ID": "I"})", {"12 SignalNumber is missing"}, "7;I;;"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.alarm);
        code.clear();
        const auto lines = load(3, std::string(R"({"thresholdSetting": {"k": )") + c.alarm + "}}");
        // The missing fields are reported between the alarm's "here" line and its summary, in the
        // order NMAlarmID, ID, SignalNumber, whatever their order in the JSON.
        std::vector<std::string> expected{"here 1", "here 2", "here k"};
        expected.insert(expected.end(), c.missing.begin(), c.missing.end());
        expected.push_back(std::string("mobile:k:") + c.code_text + " level:0 value:0");
        EXPECT_EQ(lines, expected);
        EXPECT_EQ(code["k"], c.code_text);
    }
}

// An empty name is stored, while a null or absent one leaves no entry. The code text is stored for
// all three, so an alarm may have a code without having a name.
TEST_F(Thresholds, MobileSignalNameIsStoredWhenGivenEvenIfEmpty) {
    load(3, R"({"thresholdSetting": {"a": {"SignalName": ""}, "b": {"SignalName": null},
        "c": {"ID": "1"}}})");
    EXPECT_EQ(name, (std::map<std::string, std::string>{{"a", ""}}));
    EXPECT_EQ(code.size(), 3u);
}

// "here 2" follows for any thresholdSetting that is not null, even a number or an empty list. A
// member that is not an object gets its "here" line but no summary, and it adds nothing to the
// maps.
TEST_F(Thresholds, MobileLinesFollowTheShapeOfThresholdSetting) {
    const struct {
        const char* settings;
        std::vector<std::string> lines;
    } cases[] = {
        {R"({})", {"here 1"}},
        {R"({"thresholdSetting": null})", {"here 1"}},
        {R"({"thresholdSetting": 5})", {"here 1", "here 2"}},
        {R"({"thresholdSetting": "text"})", {"here 1", "here 2"}},
        {R"({"thresholdSetting": []})", {"here 1", "here 2"}},
        {R"({"thresholdSetting": {"x": 5, "y": "s", "z": [1]}})",
         {"here 1", "here 2", "here x", "here y", "here z"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.settings);
        EXPECT_EQ(load(3, c.settings), c.lines);
        EXPECT_TRUE(code.empty() && name.empty() && host_level.empty());
    }
}

TEST_F(Thresholds, AnAlarmUnknownToTheHostShowsZeroAndIsAddedToTheHostMaps) {
    host_level["other"] = 4;
    const auto lines = load(3, R"({"thresholdSetting": {"2001": {"NMAlarmID": "N", "ID": "I",
        "SignalNumber": "S"}}})");
    EXPECT_EQ(lines.back(), "mobile:2001:N;I;S; level:0 value:0");
    // Reporting an alarm leaves an entry behind in both host maps, so finding 2001 there later
    // does not mean that the host supplied it. The existing entry for "other" is untouched.
    EXPECT_EQ(host_level, (std::map<std::string, int>{{"2001", 0}, {"other", 4}}));
    EXPECT_EQ(host_value, (std::map<std::string, float>{{"2001", 0.0f}}));
}

// Unlike the mode 5 maps, these are not cleared by a load. The second call replaces b's code and
// gives it a name, while a survives although the new settings leave it out.
TEST_F(Thresholds, MobileMapsAccumulateOverCalls) {
    load(3, R"({"thresholdSetting": {"a": {"NMAlarmID": "1", "ID": "1", "SignalNumber": "1",
        "SignalName": "A"}, "b": {"NMAlarmID": "2", "ID": "2", "SignalNumber": "2"}}})");
    load(3, R"({"thresholdSetting": {"b": {"NMAlarmID": "3", "ID": "3", "SignalNumber": "3",
        "SignalName": "B"}}})");
    EXPECT_EQ(code, (std::map<std::string, std::string>{{"a", "1;1;1;"}, {"b", "3;3;3;"}}));
    EXPECT_EQ(name, (std::map<std::string, std::string>{{"a", "A"}, {"b", "B"}}));
}

TEST_F(Thresholds, OtherConventionsTakeNothingFromThresholdSetting) {
    Json::Value members;
    members["x"] = complete_signal();
    // With this field added the member would be usable in mode 3 as well as in mode 5, so the mode
    // is the only reason that nothing is taken from it.
    members["x"]["NMAlarmID"] = "N";
    const Json::Value settings = mode5_settings(members);
    const ThresholdEntry standing{"0418001", 250.0f, 245.0f, true, 2};
    for (int mode : {0, 1, 2, 4, -3}) {
        SCOPED_TRACE(mode);
        up = {{"A相电压", standing}};
        EXPECT_TRUE(load(mode, settings).empty());
        EXPECT_EQ(up, (ThresholdMap{{"A相电压", standing}})) << "nor clears the mode-5 maps";
        EXPECT_TRUE(up2.empty() && low.empty() && low2.empty());
        EXPECT_TRUE(code.empty() && name.empty() && host_level.empty() && host_value.empty());
    }
}

// An array or object counts as given, so the loader tries to convert it and does not skip it as it
// does a null. In the third row the Up level is otherwise complete, so the UpValue of [1] is
// really read.
TEST_F(Thresholds, AMemberReadAsTextThatHoldsAnArrayOrObjectIsRefusedByJsoncpp) {
    const struct {
        int mode;
        const char* settings;
    } cases[] = {
        {5, R"({"thresholdSetting": {"x": {"ID": ["0418"], "SignalName": "Ia"}}})"},
        {5, R"({"thresholdSetting": {"x": {"ID": "0418", "SignalName": {"n": 1}}}})"},
        {5, R"({"thresholdSetting": {"x": {"ID": "0418", "SignalName": "Ia", "UpValue": [1],
            "UpReconverValue": 1, "UpAlarmLevel": 1}}})"},
        {3, R"({"thresholdSetting": {"x": {"SignalName": [1]}}})"},
        {3, R"({"thresholdSetting": {"x": {"SignalNumber": {"n": 1}}}})"},
        // Alarms are known by name; a list of them has none.
        {3, R"({"thresholdSetting": [{"ID": "1"}]})"},
    };
    for (const auto& c : cases) {
        EXPECT_THROW(load(c.mode, c.settings), Json::LogicError) << c.settings;
    }
}

using ThresholdInitSetting = SettingsFixture;

// Alarms are stored one by one, in order of member name, and an exception does not roll back those
// already done: a is complete in both maps when b fails. The "here b" line is written before b's
// fields are read and so names the alarm at fault.
TEST_F(ThresholdInitSetting, AFailingMemberEndsInitSettingAndKeepsWhatWasStoredBefore) {
    EXPECT_THROW(init(R"({"appSetting": {"b_mode": 3}, "thresholdSetting": {
        "a": {"NMAlarmID": "1", "ID": "2", "SignalNumber": "3", "SignalName": "A"},
        "b": {"NMAlarmID": ["bad"]}}})"),
                 Json::LogicError);
    EXPECT_EQ(dev.alarm_code_map_, (std::map<std::string, std::string>{{"a", "1;2;3;"}}));
    EXPECT_EQ(dev.alarm_name_map_, (std::map<std::string, std::string>{{"a", "A"}}));
    EXPECT_FALSE(host_settings_applied());
    EXPECT_EQ(output.back(), "here b");
}

TEST_F(ThresholdInitSetting, TheDeviceLoadsItsOwnMapsAndTheHostsAlarmLevels) {
    dev.alarm_level_map_["2001"] = 3;
    init(R"({"appSetting": {"b_mode": 3}, "thresholdSetting": {"2001": {"NMAlarmID": "N",
        "ID": "I", "SignalNumber": "S", "SignalName": "Ia"}}})");
    EXPECT_EQ(dev.alarm_code_map_["2001"], "N;I;S;");
    EXPECT_EQ(dev.alarm_name_map_["2001"], "Ia");
    EXPECT_EQ(output.back(), "mobile:2001:N;I;S; level:3 value:0");
    // count is used because operator[] would create the very entry being checked. It exists since
    // the report looked up a value for which the host had none.
    EXPECT_EQ(dev.alarm_value_map_.count("2001"), 1u);

    init(R"({"appSetting": {"b_mode": 5}, "thresholdSetting": {"x": {"ID": "0418",
        "SignalName": "Ia", "LowValue": 1, "LowReconverValue": 2, "LowAlarmLevel": 1}}})");
    EXPECT_EQ(dev.low_threshold_map_,
              (ThresholdMap{{"Ia", ThresholdEntry{"0418003", 1.0f, 2.0f, false, 1}}}));
    // The mode stays 5 but thresholdSetting is missing altogether, and that is enough to clear the
    // Low entry loaded by the previous call.
    init(R"({"appSetting": {"b_mode": 5}})");
    EXPECT_TRUE(dev.low_threshold_map_.empty()) << "a reload without thresholds leaves none";
    EXPECT_EQ(dev.alarm_code_map_.size(), 1u) << "the mode-3 maps are not touched in mode 5";
    EXPECT_EQ(host.calls_of("InitSetting").size(), 3u);
}

}  // namespace
