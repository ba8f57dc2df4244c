// devhost.conf(5) against the lists the configuration's reader refuses
// members by: every member the reader takes is described on the page, in
// the subsection of the object it belongs to.
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "devhost/link/link_settings.h"
#include "devhost/settings/config_members.h"
#include "tests/support/child_process.h"

namespace {

// The members of `objects` that the page does not describe: a member is
// described where a tagged paragraph (.TP, or .TQ for a second name) opens
// with it in bold under the .SS of its object's place ("top level" for "").
std::vector<std::string> missing_members(const std::string& roff,
                                         const std::vector<devhost::ConfigObjectMembers>& objects) {
    std::set<std::pair<std::string, std::string>> described;
    std::istringstream lines(roff);
    std::string line, section, previous;
    while (std::getline(lines, line)) {
        if (line.rfind(".SS ", 0) == 0) {
            section = line.substr(4);
            if (section.size() >= 2 && section.front() == '"' && section.back() == '"') {
                section = section.substr(1, section.size() - 2);
            }
        } else if (line.rfind(".SH ", 0) == 0) {
            section.clear();
        } else if (line.rfind(".B ", 0) == 0 && (previous == ".TP" || previous == ".TQ")) {
            described.emplace(section, line.substr(3));
        }
        previous = line;
    }
    std::vector<std::string> missing;
    for (const auto& object : objects) {
        const std::string place = object.at.empty() ? "top level" : object.at;
        for (const auto& name : object.names) {
            if (!described.count({place, name})) missing.push_back(place + ": " + name);
        }
    }
    return missing;
}

TEST(ConfigManPage, MissingMembersFindsWhatThePageLacks) {
    const std::vector<devhost::ConfigObjectMembers> objects = {{"", {"history"}},
                                                               {"mqtt", {"host"}}};
    const struct {
        const char* what;
        std::string roff;
        std::vector<std::string> missing;
    } cases[] = {
        {"each under its own object",
         ".SS \"top level\"\n.TP\n.B history\nx\n.SS mqtt\n.TP\n.B host\nx\n",
         {}},
        {"a member under another object's subsection",
         ".SS \"top level\"\n.TP\n.B history\n.TP\n.B host\n.SS mqtt\n",
         {"mqtt: host"}},
        {"a member named in prose only, not as a tagged paragraph",
         ".SS \"top level\"\n.TP\n.B history\n.SS mqtt\nThe \\fBhost\\fR.\n.PP\n.B host\n",
         {"mqtt: host"}},
        {"a second name of one paragraph",
         ".SS \"top level\"\n.TP\n.B plugin_log\n.TQ\n.B history\n.SS mqtt\n.TP\n.B host\n",
         {}},
        {"a section after the subsections ends them",
         ".SS mqtt\n.SH FILES\n.TP\n.B host\n.TP\n.B history\n",
         {"top level: history", "mqtt: host"}},
    };
    for (const auto& c : cases) EXPECT_EQ(missing_members(c.roff, objects), c.missing) << c.what;
}

TEST(ConfigManPage, DescribesEveryMemberTheReaderTakes) {
    const std::string roff = ChildProcess::read(std::string(YD_SOURCE_DIR) + "/man/devhost.conf.5");
    ASSERT_FALSE(roff.empty()) << "man/devhost.conf.5 is missing or empty";
    std::vector<devhost::ConfigObjectMembers> objects = devhost::config_members();
    objects.push_back({"devices[].settings", devhost::link_setting_members()});
    std::string list;
    for (const auto& m : missing_members(roff, objects)) list += "\n  " + m;
    EXPECT_TRUE(list.empty()) << "man/devhost.conf.5 does not describe, of what the reader takes:"
                              << list;
}

}  // namespace
