// Finding the device's rule file under ./ini/ and loading its sections.
#include <gtest/gtest.h>

#include <sys/socket.h>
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

// Checks how a rule file is found and how its values are split. rule_file_candidates lists the
// paths in order of preference, and find_rule_file takes that list, prints each path it tries and
// returns the first that exists, or an empty string. The search tests use real files in a
// temporary directory, because the paths are relative to the working directory.
TEST(RuleFileSearch, CandidatesGoFromThisDeviceToAllDevicesAndFromTopToConventionDirectory) {
    // Three choices of two make eight paths: the top directory before the convention's, the data
    // id before the device name, and yaml before ini.
    EXPECT_EQ(yd2010::rule_file_candidates(12, "yd2010", "mobile"),
              (std::vector<std::string>{"./ini/12.yaml", "./ini/12.ini", "./ini/yd2010.yaml",
                                        "./ini/yd2010.ini", "./ini/mobile/12.yaml",
                                        "./ini/mobile/12.ini", "./ini/mobile/yd2010.yaml",
                                        "./ini/mobile/yd2010.ini"}));
    // The largest 32-bit id would turn into -1 if it were written as a signed number.
    EXPECT_EQ(yd2010::rule_file_candidates(4294967295u, "yd2010", "unicom").front(),
              "./ini/4294967295.yaml")
        << "the data id is written unsigned";
}

TEST(RuleFileSearch, TheFirstCandidateThatExistsIsTheRuleFile) {
    const struct {
        std::vector<std::string> files;  // a trailing "/" makes a directory
        std::string expected;
        // How many candidates are tried, the matching one included. With yd2010.ini at the top and
        // 12.yaml under mobile, the fourth path wins and the fifth is never tried. When nothing
        // matches, all eight are.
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
        // A new directory for each case, so that files of an earlier case cannot be found.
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
        std::vector<std::string> tested;
        for (std::size_t i = 0; i < c.tests; ++i) {
            // The line is printed for the path that matches as well, so the log ends with the file
            // chosen.
            tested.push_back("test ini/yaml:" + candidates[i]);
        }
        EXPECT_EQ(capture.lines(), tested);
    }
}

TEST(RuleValues, SplitAtTheFirstCommaWithoutTrimming) {
    // Without a comma both halves are the whole value. With several, the rest stays together in
    // the second half. Spaces are kept, and an empty half is allowed on either side.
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

}  // namespace
