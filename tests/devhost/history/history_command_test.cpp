// `devhost history`: stored records printed as the plug-in's snapshot shows
// them, with their data id and stored time, filtered by device and count.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include <json/reader.h>

#include "devhost/history/history_store.h"
#include "tests/devhost/devhost_process.h"
#include "tests/support/history_records.h"

namespace {

struct Line {
    std::string head;  // "data id 7  2024-03-05 07:08:01"
    std::string rest;  // the snapshot, or why there is none
};

std::vector<Line> lines_of(const std::string& out) {
    std::vector<Line> lines;
    std::istringstream in(out);
    for (std::string l; std::getline(in, l);) {
        const auto second_gap = l.find("  ", l.find("  ") + 2);
        lines.push_back({l.substr(0, second_gap),
                         second_gap == std::string::npos ? "" : l.substr(second_gap + 2)});
    }
    return lines;
}

double voltage_of(const Line& line) {
    Json::Value v;
    std::istringstream in(line.rest);
    std::string errors;
    if (!Json::parseFromStream(Json::CharReaderBuilder(), in, &v, &errors)) return -1;
    return v["A相电压"].asDouble();
}

class HistoryCommand : public ::testing::Test {
protected:
    HistoryCommand() {
        devhost::HistoryStore store(db(), 100);
        for (std::uint8_t i = 1; i <= 3; ++i) {
            const auto r = meter_record(7, static_cast<std::uint16_t>(22000 + 100 * i), i);
            store.save(7, 5156, r.data(), static_cast<unsigned>(r.size()));
        }
        const auto other = meter_record(8, 23000, 30);
        store.save(8, 5156, other.data(), static_cast<unsigned>(other.size()));
    }
    std::string db() const { return work.path().string() + "/history.db"; }
    DevhostRun history(std::vector<std::string> args) {
        args.insert(args.begin(), {"history", db(), "--plugin-dir", YD2010_PLUGIN_DIR});
        return run_devhost(work, args);
    }
    TempWorkDir work;
};

TEST_F(HistoryCommand, PrintsEachRecordThroughThePluginsOwnConversion) {
    const auto r = history({});
    EXPECT_EQ(r.status, 0) << r.err;
    const auto lines = lines_of(r.out);
    ASSERT_EQ(lines.size(), 4u) << r.out;
    EXPECT_EQ(lines[0].head, "data id 7  2024-03-05 07:08:01");
    EXPECT_EQ(voltage_of(lines[0]), 221.0);
    EXPECT_EQ(lines[1].head, "data id 7  2024-03-05 07:08:02");
    EXPECT_EQ(voltage_of(lines[1]), 222.0);
    EXPECT_EQ(lines[2].head, "data id 7  2024-03-05 07:08:03");
    EXPECT_EQ(voltage_of(lines[2]), 223.0);
    EXPECT_EQ(lines[3].head, "data id 8  2024-03-05 07:08:30");
    EXPECT_EQ(voltage_of(lines[3]), 230.0);
    EXPECT_NE(lines[3].rest.find(R"("PT":100)"), std::string::npos) << lines[3].rest;
    EXPECT_EQ(r.out.find("rvSize"), std::string::npos) << "the plug-in's own lines stay out";
}

TEST_F(HistoryCommand, SelectsADeviceAndItsNewestRecords) {
    const struct {
        std::vector<std::string> args;
        std::vector<std::string> heads;
    } cases[] = {
        {{"--data-id", "7", "--last", "2"},
         {"data id 7  2024-03-05 07:08:02", "data id 7  2024-03-05 07:08:03"}},
        {{"--data-id", "8"}, {"data id 8  2024-03-05 07:08:30"}},
        {{"--last", "1"}, {"data id 7  2024-03-05 07:08:03", "data id 8  2024-03-05 07:08:30"}},
        {{"--data-id", "9"}, {}},
    };
    for (const auto& c : cases) {
        const auto r = history(c.args);
        EXPECT_EQ(r.status, 0) << r.err;
        std::vector<std::string> heads;
        for (const auto& l : lines_of(r.out)) heads.push_back(l.head);
        EXPECT_EQ(heads, c.heads) << r.out;
    }
}

TEST_F(HistoryCommand, ARecordThePluginRefusesIsShownAsNotDecoded) {
    {
        devhost::HistoryStore store(db(), 100);
        auto broken = meter_record(9, 22000);
        broken.resize(100);
        store.save(9, 5156, broken.data(), static_cast<unsigned>(broken.size()));
    }
    const auto r = history({"--data-id", "9"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out.rfind("data id 9  ", 0), 0u) << r.out;
    EXPECT_NE(r.out.find("not decoded: the plug-in refused this 100-byte record"),
              std::string::npos)
        << r.out;
}

TEST_F(HistoryCommand, EachRecordIsDecodedByThePluginOfTheTypeThatStoredIt) {
    {
        devhost::HistoryStore store(db(), 100);
        store.save_batch({{9, 1, meter_record(9, 22000), "othermeter"},
                          {10, 5156, meter_record(10, 23100), "yd2010"}});
    }
    const auto r = history({});
    EXPECT_EQ(r.status, 1);
    const auto lines = lines_of(r.out);
    ASSERT_EQ(lines.size(), 6u) << r.out;
    EXPECT_EQ(lines[4].head.rfind("data id 9", 0), 0u);
    EXPECT_NE(lines[4].rest.find("not decoded: "), std::string::npos) << lines[4].rest;
    EXPECT_NE(lines[4].rest.find("\"othermeter\""), std::string::npos) << lines[4].rest;
    EXPECT_EQ(voltage_of(lines[5]), 231.0) << "the other devices are decoded all the same";
}

TEST_F(HistoryCommand, NamesTheFileOrPluginItCannotUse) {
    const auto missing = run_devhost(work, {"history", work.path().string() + "/none.db"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find("none.db: cannot open"), std::string::npos) << missing.err;

    const auto no_plugin = history({"--type", "nosuch"});
    EXPECT_EQ(no_plugin.status, 1);
    EXPECT_NE(no_plugin.err.find("--type nosuch"), std::string::npos) << no_plugin.err;

    EXPECT_EQ(history({"--last", "0"}).status, 2);
}

}  // namespace
