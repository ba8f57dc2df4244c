// The standing alarms a device's reports leave, whether they come in the
// order of the cycle before or not.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "devhost/serve/alarm_board.h"

namespace {

using devhost::AlarmBoard;
using Change = AlarmBoard::Change;

struct Report {
    const char* id;
    const char* name;
    bool raised;
    const char* text;
    Change expected;
    const char* key;
};

TEST(AlarmBoard, EachAlarmKeepsItsOwnStateInAnyOrder) {
    const std::vector<Report> reports = {
        // a first cycle
        {"1001", "A相电压", true, "high", Change::Raised, "1001 A相电压"},
        {"1002", "A相电压", false, "", Change::None, "1002 A相电压"},
        {"1001", "B相电压", false, "", Change::None, "1001 B相电压"},
        {"7", "", true, "seven", Change::Raised, "7"},
        // the next in the same order
        {"1001", "A相电压", true, "high", Change::None, "1001 A相电压"},
        {"1002", "A相电压", true, "higher", Change::Raised, "1002 A相电压"},
        {"1001", "B相电压", false, "", Change::None, "1001 B相电压"},
        {"7", "", true, "seven again", Change::TextChanged, "7"},
        // one out of order, skipped ones, and the same id with another name
        {"1001", "B相电压", true, "b", Change::Raised, "1001 B相电压"},
        {"1001", "A相电压", false, "", Change::Cleared, "1001 A相电压"},
        {"1001", "A相电压", false, "", Change::None, "1001 A相电压"},
        {"7", "", false, "", Change::Cleared, "7"},
        {"1002", "A相电压", true, "higher", Change::None, "1002 A相电压"},
        {"1001", "A相电压", true, "again", Change::Raised, "1001 A相电压"},
    };
    AlarmBoard board;
    for (std::size_t i = 0; i < reports.size(); ++i) {
        const Report& r = reports[i];
        const AlarmBoard::Update u = board.set(r.id, r.name, r.raised, r.text);
        EXPECT_EQ(u.change, r.expected) << "report " << i;
        EXPECT_EQ(board.key(u.slot), r.key) << "report " << i;
        EXPECT_EQ(board.text(u.slot), r.raised ? r.text : "") << "report " << i;
    }
}

// The quick look says "unchanged" only for the alarm after the last one (the
// first after the last), in the state and with the text it has; anything
// else goes to set().
TEST(AlarmBoard, UnchangedOnlyForTheNextAlarmAsItStands) {
    AlarmBoard board;
    const auto cycle = [&board](const char* text) {
        std::vector<bool> quick;
        for (const char* id : {"1", "2", "3"}) {
            const bool raised = std::string(id) != "2";
            const bool same = board.unchanged(id, "A相电压", raised, text);
            if (!same) board.set(id, "A相电压", raised, text);
            quick.push_back(same);
        }
        return quick;
    };
    EXPECT_EQ(cycle("t"), (std::vector<bool>{false, false, false})) << "first seen";
    EXPECT_EQ(cycle("t"), (std::vector<bool>{true, true, true}))
        << "the first of a cycle comes after the last of the one before";
    EXPECT_EQ(cycle("u"), (std::vector<bool>{false, true, false}))
        << "new texts of standing alarms";
    board.set("1", "A相电压", true, "u");
    EXPECT_FALSE(board.unchanged("3", "A相电压", true, "u")) << "out of order";
    EXPECT_FALSE(board.unchanged("2", "A相电压", true, "")) << "raised now";
    EXPECT_FALSE(board.unchanged("2", "B相电压", false, "")) << "another name";
    EXPECT_TRUE(board.unchanged("2", "A相电压", false, ""));
}

}  // namespace
