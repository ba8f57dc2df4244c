// The controller's log of alarm changes: bounded, counting what went, and
// read by device from the newest back.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "devhost/serve/alarm_log.h"

namespace {

// Puts six changes of two devices into a log with room for four and checks what latest() gives
// back. change() builds an entry from a data id and an alarm id and leaves its sequence number to
// the log. ids() flattens a result to "seq:id" strings, so that one comparison covers what was
// kept, its numbers and its order.
devhost::AlarmChange change(std::uint32_t data_id, const std::string& id) {
    devhost::AlarmChange c;
    c.data_id = data_id;
    c.facts.id = id;
    return c;
}

std::vector<std::string> ids(const devhost::AlarmLog::Latest& l) {
    std::vector<std::string> out;
    for (const auto& c : l.changes) out.push_back(std::to_string(c.seq) + ":" + c.facts.id);
    return out;
}

TEST(AlarmLog, KeepsTheLatestCountsTheDroppedAndReadsByDevice) {
    devhost::AlarmLog log(4);
    for (const char* id : {"a", "b", "c"}) log.add(change(12, id));
    log.add(change(13, "x"));
    log.add(change(12, "d"));
    log.add(change(12, "e"));

    const auto all = log.latest(100);
    EXPECT_EQ(ids(all), (std::vector<std::string>{"3:c", "4:x", "5:d", "6:e"}))
        << "the oldest went, the rest in their order, numbered from the start";
    // 1:a and 2:b made room, so total 6 is dropped 2 plus kept 4.
    EXPECT_EQ(all.total, 6u);
    EXPECT_EQ(all.dropped, 2u);
    EXPECT_EQ(all.kept, 4u);

    EXPECT_EQ(ids(log.latest(2)), (std::vector<std::string>{"5:d", "6:e"}));
    EXPECT_EQ(ids(log.latest(2, 12)), (std::vector<std::string>{"5:d", "6:e"}));
    EXPECT_EQ(ids(log.latest(100, 13)), (std::vector<std::string>{"4:x"}));
    EXPECT_EQ(ids(log.latest(100, 14)), (std::vector<std::string>{}));
    EXPECT_EQ(ids(log.latest(0)), (std::vector<std::string>{}));
    EXPECT_EQ(log.latest(0).total, 6u);
}

}  // namespace
