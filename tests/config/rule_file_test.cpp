// Finding the device's rule file under ./ini/ and loading its sections.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <string>
#include <typeinfo>
#include <utility>
#include <vector>

#include <boost/property_tree/exceptions.hpp>
#include <boost/property_tree/ini_parser.hpp>

#include "config/rule_file.h"
#include "tests/support/capture_stdout.h"
#include "tests/support/settings_fixture.h"
#include "tests/support/temp_work_dir.h"

namespace {

using yd2010::AiMap;
using yd2010::AlarmRuleMap;

// Within each directory the data id comes before the model name, and for each name .yaml comes
// before .ini. A general file in ./ini/ therefore beats a device-specific one in the convention's
// directory.
TEST(RuleFileSearch, CandidatesGoFromThisDeviceToAllDevicesAndFromTopToConventionDirectory) {
    EXPECT_EQ(
        yd2010::rule_file_candidates(12, "yd2010", "mobile"),
        (std::vector<std::string>{"./ini/12.yaml", "./ini/12.ini", "./ini/yd2010.yaml",
                                  "./ini/yd2010.ini", "./ini/mobile/12.yaml", "./ini/mobile/12.ini",
                                  "./ini/mobile/yd2010.yaml", "./ini/mobile/yd2010.ini"}));
    // This is the largest 32-bit unsigned value; formatted as a signed int it would come out as -1
    // and name a different file.
    EXPECT_EQ(yd2010::rule_file_candidates(4294967295u, "yd2010", "unicom").front(),
              "./ini/4294967295.yaml")
        << "the data id is written unsigned";
}

TEST(RuleFileSearch, TheFirstCandidateThatExistsIsTheRuleFile) {
    const struct {
        std::vector<std::string> files;  // a trailing "/" makes a directory
        std::string expected;
        // How many candidates are tested, which is the one-based position of the match, or 8 when
        // nothing matches. "./ini/yd2010.ini" is fourth in the list, hence 4.
        std::size_t tests;
    } cases[] = {
        {{"ini/12.yaml", "ini/12.ini"}, "./ini/12.yaml", 1},
        {{"ini/12.ini", "ini/yd2010.ini"}, "./ini/12.ini", 2},
        {{"ini/yd2010.ini", "ini/mobile/12.yaml"}, "./ini/yd2010.ini", 4},
        {{"ini/mobile/12.ini", "ini/mobile/yd2010.yaml"}, "./ini/mobile/12.ini", 6},
        {{"ini/mobile/yd2010.ini"}, "./ini/mobile/yd2010.ini", 8},
        // Existence alone counts.
        {{"ini/12.ini/"}, "./ini/12.ini", 2},
        // Other conventions' directories and other names are not looked at.
        {{"ini/unicom/yd2010.ini", "ini/13.ini", "ini/12.txt"}, "", 8},
    };
    const auto candidates = yd2010::rule_file_candidates(12, "yd2010", "mobile");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.files.front());
        // The candidates are relative paths, so each row needs its own empty working directory; a
        // file left by an earlier row could otherwise match first.
        TempWorkDir work;
        for (const auto& f : c.files) {
            if (f.back() == '/') {
                work.make_dir(f);
            } else {
                work.write(f, "[ALARM]\nx=1\n");
            }
        }
        CaptureStdout capture;
        EXPECT_EQ(yd2010::find_rule_file(candidates), c.expected);
        // The expected output is the leading part of the candidate list, one line per test.
        // Comparing it whole also shows that the search stops at the match and does not probe the
        // remaining paths.
        std::vector<std::string> tested;
        for (std::size_t i = 0; i < c.tests; ++i) {
            tested.push_back("test ini/yaml:" + candidates[i]);
        }
        EXPECT_EQ(capture.lines(), tested);
    }
}

// A value without a comma serves as both halves, so "whole" is its own name. That differs from
// "id,", where the comma is present and the name is really empty.
TEST(RuleValues, SplitAtTheFirstCommaWithoutTrimming) {
    const struct {
        const char* value;
        std::pair<std::string, std::string> expected;
    } cases[] = {
        {"0418101001,A相电压", {"0418101001", "A相电压"}},
        {"id,name,more", {"id", "name,more"}},
        {"whole", {"whole", "whole"}},
        {"id , name", {"id ", " name"}},
        {",name", {"", "name"}},
        {"id,", {"id", ""}},
        {"", {"", ""}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(yd2010::split_at_first_comma(c.value), c.expected) << c.value;
    }
}

std::string mode_settings(int mode) {
    return R"({"appSetting": {"b_mode": )" + std::to_string(mode) + "}}";
}

// A file that exists but that no one, root included, can open for reading.
void make_socket_file(const std::string& path) {
    // Binding a Unix socket to a path creates a file there that open() refuses for every user.
    // Removing read permission would not do, because root bypasses permission bits and the test
    // would then fail when run as root.
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // sun_path is a small fixed array. The strict comparison leaves room for the terminating zero,
    // since size() + 1 bytes are copied into it.
    ASSERT_LT(path.size(), sizeof address.sun_path);
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int bound = bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    // errno is saved first because close() may overwrite it before the failure message is built.
    // Closing the descriptor does not remove the socket file, which stays on disk for the search
    // to find.
    const int error = errno;
    close(fd);
    ASSERT_EQ(bound, 0) << std::strerror(error);
}

class RuleFile : public SettingsFixture {
protected:
    // Puts recognisable entries in both maps, so a test can tell a map that was left alone from
    // one that was cleared. The keys do not occur in the rule texts, so loading a file cannot
    // replace them by accident.
    void seed_maps() {
        dev.ai_map_ = kSeededAi;
        dev.alarm_rule_map_ = kSeededRules;
    }
    const AiMap kSeededAi{{"old", {"0001", "old name"}}};
    const AlarmRuleMap kSeededRules{{"old_rule", "1,upper"}};
};

TEST_F(RuleFile, WithoutAnyFileEveryCandidateIsTestedAndNothingIsParsed) {
    seed_maps();
    EXPECT_EQ(init(mode_settings(1)), 0);
    // The parse line is written even with an empty file name, but the "AI 12" listing is not,
    // although mode 1 is set and the map holds an entry. A missing rule file is no error: the call
    // still reaches the host and returns its result.
    EXPECT_EQ(output, (std::vector<std::string>{
                          "InitSetting 12 b_mode_:1",
                          "test ini/yaml:./ini/12.yaml",
                          "test ini/yaml:./ini/12.ini",
                          "test ini/yaml:./ini/yd2010.yaml",
                          "test ini/yaml:./ini/yd2010.ini",
                          "test ini/yaml:./ini/unicom/12.yaml",
                          "test ini/yaml:./ini/unicom/12.ini",
                          "test ini/yaml:./ini/unicom/yd2010.yaml",
                          "test ini/yaml:./ini/unicom/yd2010.ini",
                          "data_id:12 model:yd2010 b ini not found",
                          "parse ini/yaml filename:",
                      }));
    EXPECT_EQ(dev.ai_map_, kSeededAi);
    EXPECT_EQ(dev.alarm_rule_map_, kSeededRules);
    EXPECT_TRUE(host_settings_applied());
}

// The same text is loaded under each mode. Mode 1 takes both sections and cuts an alarm value at
// its first comma, "2001,upper" to "2001"; mode 3 takes only [ALARM] and keeps the value whole;
// modes 2, 5 and 0 parse the file and store nothing.
TEST_F(RuleFile, EachConventionLoadsOnlyItsSections) {
    const std::string rules =
        "[AI]\nA相电压=0418101001,A相电压\n[ALARM]\nA相电压_high=2001,upper\n";
    const struct {
        int mode;
        const char* file;
        AiMap ai;
        AlarmRuleMap alarm;
        // Only the end of the output is compared because the number of search lines depends on
        // where the file lies. The "here 1" in the mode 3 row comes from the threshold stage,
        // which runs after the rules are loaded.
        std::vector<std::string> tail;  // output from the parse line on
    } cases[] = {
        {1,
         "ini/unicom/yd2010.ini",
         {{"A相电压", {"0418101001", "A相电压"}}},
         {{"A相电压_high", "2001"}},
         {"parse ini/yaml filename:./ini/unicom/yd2010.ini", "AI 12",
          "first:A相电压 second:0418101001 name:A相电压"}},
        {3,
         "ini/mobile/yd2010.ini",
         {},
         {{"A相电压_high", "2001,upper"}},
         {"parse ini/yaml filename:./ini/mobile/yd2010.ini", "AI 12", "here 1"}},
        {2,
         "ini/telecom/yd2010.ini",
         {},
         {},
         {"parse ini/yaml filename:./ini/telecom/yd2010.ini", "AI 12"}},
        {5,
         "ini/unicom/yd2010.ini",
         {},
         {},
         {"parse ini/yaml filename:./ini/unicom/yd2010.ini", "AI 12"}},
        {0, "ini/12.ini", {}, {}, {"parse ini/yaml filename:./ini/12.ini", "AI 12"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("mode " + std::to_string(c.mode));
        YD2010 fresh;
        fresh.InstallHost(&host);
        fresh.data_id_ = 12;
        TempWorkDir own;
        own.write(c.file, rules);
        CaptureStdout capture;

        fresh.InitSetting(json(mode_settings(c.mode)));

        EXPECT_EQ(fresh.ai_map_, c.ai);
        EXPECT_EQ(fresh.alarm_rule_map_, c.alarm);
        const auto lines = capture.lines();
        // Guards the iterator arithmetic below, which would step before the beginning if the
        // output were shorter than the expected tail.
        ASSERT_GE(lines.size(), c.tail.size());
        EXPECT_EQ(
            std::vector<std::string>(lines.end() - static_cast<long>(c.tail.size()), lines.end()),
            c.tail);
    }
}

// The ini parser trims section names, keys and whole values, but the split happens afterwards and
// trims nothing. "0418101001 , A相电压" therefore keeps the space on each side of its comma, giving
// "0418101001 " and " A相电压".
TEST_F(RuleFile, EntriesAreTrimmedAndValuesSplitAtTheFirstComma) {
    // The entry above the first section header is accepted by the parser and ends up outside [AI]
    // and [ALARM], so it reaches neither map.
    work.write("ini/12.ini",
               "; a comment\n"
               "loose=before any section\n"
               "# another comment\n"
               "  [ AI ]  \n"
               "  A相电压 =  0418101001 , A相电压 \n"
               "B相电压=0418102001,B相,电压\n"
               "C相电压=0418103001\n"
               "\n"
               "[ALARM]\n"
               "A相电压_high = 2001,upper\n"
               "A相电压_low=2002\n");
    init(mode_settings(1));
    EXPECT_EQ(dev.ai_map_, (AiMap{{"A相电压", {"0418101001 ", " A相电压"}},
                                  {"B相电压", {"0418102001", "B相,电压"}},
                                  {"C相电压", {"0418103001", "0418103001"}}}));
    EXPECT_EQ(dev.alarm_rule_map_,
              (AlarmRuleMap{{"A相电压_high", "2001"}, {"A相电压_low", "2002"}}));
}

TEST_F(RuleFile, AYamlFileIsSelectedButLoadsNothing) {
    seed_maps();
    // This text would make the ini parser throw, so a normal return proves that the YAML file is
    // never handed to it. The valid .ini beside it stays unused because the .yaml candidate comes
    // first.
    work.write("ini/12.yaml", "[AI\nnot an ini file: [\n");
    work.write("ini/12.ini", "[AI]\nnew=0418101001,new\n[ALARM]\nnew_1=1\n");
    EXPECT_EQ(init(mode_settings(1)), 0);
    // The listing after "AI 12" shows what the map holds, not what this file supplied, so the
    // seeded entry appears although nothing was loaded.
    EXPECT_EQ(output, (std::vector<std::string>{
                          "InitSetting 12 b_mode_:1",
                          "test ini/yaml:./ini/12.yaml",
                          "parse ini/yaml filename:./ini/12.yaml",
                          "AI 12",
                          "first:old second:0001 name:old name",
                      }));
    EXPECT_EQ(dev.ai_map_, kSeededAi);
    EXPECT_EQ(dev.alarm_rule_map_, kSeededRules);
    EXPECT_TRUE(host_settings_applied());
}

TEST_F(RuleFile, RepeatedCallsAddAndReplaceEntriesButNeverRemoveThem) {
    work.write("ini/12.ini", "[AI]\nA=000000001,a\nB=000000002,b\n[ALARM]\nA_1=1,x\n");
    init(mode_settings(1));
    // The write must replace the earlier content. Appending would repeat the [AI] section, which
    // the parser refuses.
    work.write("ini/12.ini", "[AI]\nB=000000003,c\nC=000000004,d\n[ALARM]\nB_1=2\n");
    init(mode_settings(1));

    EXPECT_EQ(
        dev.ai_map_,
        (AiMap{{"A", {"000000001", "a"}}, {"B", {"000000003", "c"}}, {"C", {"000000004", "d"}}}));
    EXPECT_EQ(dev.alarm_rule_map_, (AlarmRuleMap{{"A_1", "1"}, {"B_1", "2"}}));
    // The last four lines are the heading and one line per entry. A is listed although the second
    // file no longer mentions it, while B already shows its new id and name.
    const std::vector<std::string> listing(output.end() - 4, output.end());
    EXPECT_EQ(listing, (std::vector<std::string>{"AI 12", "first:A second:000000001 name:a",
                                                 "first:B second:000000003 name:c",
                                                 "first:C second:000000004 name:d"}));
}

// Tells which step fails: Parser when the file cannot be read or its syntax is wrong, Tree when it
// parsed well but a section that the mode requires is absent.
enum class Raiser { Parser, Tree };

// Reading the file comes before any mode-specific loading, so a broken file also fails in modes 2
// and 5, which take nothing from it. The parser drops a section without entries, so an empty [AI]
// fails just like a missing one, and section names are case sensitive.
TEST_F(RuleFile, AFileThatCannotBeUsedFailsInitSettingWithTheLibraryException) {
    // Appended to the mode 1 rows that lack a usable [AI], so that the missing [AI] is the only
    // possible cause of failure. In the mode 3 row it stands before a broken line, and its valid
    // entry must still not be stored.
    const std::string good_alarm = "[ALARM]\nA相电压_1=1,upper\n";
    const struct {
        const char* what;
        int mode;
        std::string text;  // "<socket>", "<directory>" or "<fifo>" for a file that cannot be read
        Raiser raiser;
        const char* message;
    } cases[] = {
        {"unopenable", 1, "<socket>", Raiser::Parser, "cannot open file"},
        {"a directory", 1, "<directory>", Raiser::Parser, "is a directory, not a regular file"},
        // A FIFO would keep InitSetting waiting for a writer for ever.
        {"a FIFO", 1, "<fifo>", Raiser::Parser, "./ini/12.ini: is a FIFO, not a regular file"},
        {"unclosed header", 1, "[AI\nA=1\n", Raiser::Parser, "unmatched '['"},
        {"repeated section", 1, "[AI]\nA=1\n[ALARM]\nB=1\n[AI]\nC=1\n", Raiser::Parser,
         "duplicate section name"},
        {"line without =", 1, "[AI]\nA相电压\n", Raiser::Parser, "'=' character not found in line"},
        {"line starting with =", 1, "[AI]\n=1\n", Raiser::Parser, "key expected"},
        {"repeated key", 1, "[AI]\nA=1\nA=2\n", Raiser::Parser, "duplicate key name"},
        {"broken file, mode loading nothing", 2, "[AI\n", Raiser::Parser, "unmatched '['"},
        {"broken file, mode 5", 5, "A\n", Raiser::Parser, "'=' character not found in line"},
        {"broken file, mode 3", 3, good_alarm + "x\n", Raiser::Parser,
         "'=' character not found in line"},
        {"no [AI] in mode 1", 1, good_alarm, Raiser::Tree, "No such node (AI)"},
        {"empty [AI] in mode 1", 1, "[AI]\n" + good_alarm, Raiser::Tree, "No such node (AI)"},
        {"[ai] in mode 1", 1, "[ai]\nA=000000001,a\n" + good_alarm, Raiser::Tree,
         "No such node (AI)"},
        {"no [ALARM] in mode 3", 3, "[AI]\nA=000000001,a\n", Raiser::Tree, "No such node (ALARM)"},
        {"empty [ALARM] in mode 3", 3, "[ALARM]\n", Raiser::Tree, "No such node (ALARM)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        YD2010 fresh;
        fresh.InstallHost(&host);
        fresh.data_id_ = 12;
        fresh.ai_map_ = kSeededAi;
        fresh.alarm_rule_map_ = kSeededRules;
        // The host is shared by the rows, so earlier calls are dropped to let the later check
        // speak for this row alone.
        host.clear();
        TempWorkDir own;
        // Neither binding a socket nor mkfifo creates parent directories, so ini/ has to exist
        // before the special files are made.
        own.make_dir("ini");
        if (c.text == "<socket>") {
            make_socket_file("ini/12.ini");
        } else if (c.text == "<directory>") {
            own.make_dir("ini/12.ini");
        } else if (c.text == "<fifo>") {
            ASSERT_EQ(::mkfifo("ini/12.ini", 0600), 0);
        } else {
            own.write("ini/12.ini", c.text);
        }
        CaptureStdout capture;
        try {
            fresh.InitSetting(json(mode_settings(c.mode)));
            // Records the failure without leaving the test, so the map and host checks for this
            // row and the remaining rows still run.
            ADD_FAILURE() << "InitSetting returned";
        } catch (const boost::property_tree::ptree_error& e) {
            const std::string message = e.what();
            EXPECT_NE(message.find(c.message), std::string::npos) << message;
            EXPECT_NE(message.find("./ini/12.ini"), std::string::npos)
                << "the message names the file: " << message;
            if (c.raiser == Raiser::Parser) {
                EXPECT_TRUE(dynamic_cast<const boost::property_tree::ini_parser_error*>(&e))
                    << typeid(e).name();
            } else {
                EXPECT_TRUE(dynamic_cast<const boost::property_tree::ptree_bad_path*>(&e))
                    << typeid(e).name();
                // and the section it lacks, which "No such node (AI)" names too
                const std::string node = c.message;
                // Takes the section name from between the parentheses: in "No such node (AI)" the
                // bracket is at index 13, so open is 14 and the two characters up to the closing
                // one give "AI".
                const auto open = node.find('(') + 1;
                const std::string name = node.substr(open, node.find(')') - open);
                EXPECT_NE(message.find("[" + name + "] section"), std::string::npos) << message;
            }
        }
        // Both maps must still equal their seeds, so in none of these rows is an entry stored
        // before the failure.
        EXPECT_EQ(fresh.ai_map_, kSeededAi);
        EXPECT_EQ(fresh.alarm_rule_map_, kSeededRules);
        EXPECT_TRUE(host.calls_of("InitSetting").empty()) << "the host's settings stay unapplied";
        const auto lines = capture.lines();
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back(), "parse ini/yaml filename:./ini/12.ini") << "no listing follows";
    }
}

// Mode 1 stores [AI] before it looks for [ALARM], and the failure does not undo that. This case is
// kept out of the table above because its AI map changes, while the rows there require both maps
// to stay as seeded.
TEST_F(RuleFile, AModeOneFileWithoutAlarmKeepsTheAiEntriesReadBeforeTheFailure) {
    seed_maps();
    work.write("ini/12.ini", "[AI]\nA=000000001,a\n");
    EXPECT_THROW(init(mode_settings(1)), boost::property_tree::ptree_bad_path);
    AiMap expected = kSeededAi;
    expected["A"] = {"000000001", "a"};
    EXPECT_EQ(dev.ai_map_, expected);
    EXPECT_EQ(dev.alarm_rule_map_, kSeededRules);
    EXPECT_FALSE(host_settings_applied());
}

}  // namespace
