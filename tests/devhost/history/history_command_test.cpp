// `devhost history`: stored records printed as the plug-in's snapshot shows
// them, with their data id and stored time, filtered by device and count.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <ctime>
#include <sstream>
#include <thread>
#include <string>
#include <vector>

#include <json/reader.h>

#include "devhost/history/history_store.h"
#include "tests/devhost/devhost_process.h"
#include "tests/support/target_command.h"
#include "tests/support/history_records.h"
#include "tests/support/time_bound_cases.h"
#include "tests/support/time_zone.h"

namespace {

struct Line {
    std::string head;  // "data id 7  2024-03-05T07:08:01+01:00"
    std::string rest;  // the snapshot, or why there is none
};

std::vector<Line> lines_of(const std::string& out) {
    std::vector<Line> lines;
    std::istringstream in(out);
    for (std::string l; std::getline(in, l);) {
        // The first double space ends the data id, the second ends the time, so the search resumes
        // two characters behind the first. A line without a second gap becomes all head with an
        // empty rest. With no gap at all, npos + 2 wraps round to 1 and the search still finds
        // nothing.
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
    // A rest that is no JSON, such as a "not decoded" message, gives -1, which no expected voltage
    // equals, so the comparison fails instead of the helper.
    if (!Json::parseFromStream(Json::CharReaderBuilder(), in, &v, &errors)) return -1;
    return v["A相电压"].asDouble();
}

// Each test starts with a fresh file of four records: three of device 7, one second apart, and one
// of device 8. The tests run the real program on it and read its output, and some first reopen the
// file to add records or change its layout.
class HistoryCommand : public ::testing::Test {
protected:
    // The stored times are the controller's local time; printed, they carry
    // its offset, here Central European time's (+01:00 in March).
    HistoryCommand() : zone_("CET-1CEST,M3.5.0,M10.5.0/3") {
        // Local to the constructor, so the store is closed before a test starts the program on the
        // same file.
        devhost::HistoryStore store(db(), 100);
        for (std::uint8_t i = 1; i <= 3; ++i) {
            // The raw voltage is in hundredths: i = 1 stores 22100, which the plug-in shows as
            // 221.0. The last argument becomes the second of the record's time, 07:08:01.
            const auto r = meter_record(7, static_cast<std::uint16_t>(22000 + 100 * i), i);
            store.save(7, 5156, r.data(), static_cast<unsigned>(r.size()));
        }
        const auto other = meter_record(8, 23000, 30);
        store.save(8, 5156, other.data(), static_cast<unsigned>(other.size()));
    }
    std::string db() const { return work.path().string() + "/history.db"; }
    DevhostRun history(std::vector<std::string> args) {
        // The command, file and plug-in directory go in front, so a test passes only the options
        // it is about.
        args.insert(args.begin(), {"history", db(), "--plugin-dir", YD2010_PLUGIN_DIR});
        return run_devhost(work, args);
    }
    // Set up before the constructor's body writes records and undone only after it has served the
    // whole test, as the program's printed offsets depend on it.
    TimeZone zone_;
    TempWorkDir work;
};

TEST_F(HistoryCommand, PrintsEachRecordThroughThePluginsOwnConversion) {
    const auto r = history({});
    EXPECT_EQ(r.status, 0) << r.err;
    const auto lines = lines_of(r.out);
    ASSERT_EQ(lines.size(), 4u) << r.out;
    EXPECT_EQ(lines[0].head, "data id 7  2024-03-05T07:08:01+01:00");
    EXPECT_EQ(voltage_of(lines[0]), 221.0);
    EXPECT_EQ(lines[1].head, "data id 7  2024-03-05T07:08:02+01:00");
    EXPECT_EQ(voltage_of(lines[1]), 222.0);
    EXPECT_EQ(lines[2].head, "data id 7  2024-03-05T07:08:03+01:00");
    EXPECT_EQ(voltage_of(lines[2]), 223.0);
    EXPECT_EQ(lines[3].head, "data id 8  2024-03-05T07:08:30+01:00");
    EXPECT_EQ(voltage_of(lines[3]), 230.0);
    // The transformer ratio shows that the whole snapshot is printed, not just the voltage.
    EXPECT_NE(lines[3].rest.find(R"("PT":100)"), std::string::npos) << lines[3].rest;
    EXPECT_EQ(r.out.find("rvSize"), std::string::npos) << "the plug-in's own lines stay out";
}

// A file of the second layout, written before the summary: `devhost
// history` reads it as it is, and a controller that opens it to write
// gives it the summary from the minute after it opened it, its older
// records left to be read as records.
TEST_F(HistoryCommand, AFileOfTheSecondLayoutIsReadAsItIsAndSummarisedFromTheNextMinute) {
    {
        // The block closes this connection before the program opens the file. The fixture's
        // records stay in place; only the layout around them is taken back.
        SqliteFile file(db());
        file.make_layout(2);
    }
    const auto r = history({});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(lines_of(r.out).size(), 4u) << r.out;
    EXPECT_EQ(SqliteFile(db()).number("PRAGMA user_version"), 2) << "read, not changed";

    // Read before the store opens the file, so it can only be earlier than or equal to the moment
    // of opening, and the bounds on `from` below rest on that.
    const std::int64_t opened = std::time(nullptr);
    {
        devhost::HistoryStore store(db(), 100);
        // A fixed number for every record keeps the plug-in out of it: the test is about which
        // minutes are summarised, not about their values.
        store.summarise_with([](const std::string&, const devhost::StoredRecord&) {
            return devhost::RecordNumbers{{"v", 1}};
        });
        // Two minutes ahead lands in minute opened / 60 + 2, the latest at which the summary may
        // begin, so the new record is summarised even if the clock passes a full minute meanwhile.
        const auto t = static_cast<std::time_t>(opened + 120);
        std::tm local{};
        localtime_r(&t, &local);
        // The record's own clock and the instant stored beside it are both made from t, so they
        // agree in whatever zone the test runs.
        store.save_batch({{7, 5156, meter_record_at(t, local.tm_gmtoff, 23000), "yd2010", t}});
    }
    SqliteFile file(db());
    EXPECT_EQ(file.number("PRAGMA user_version"), 3);
    // Device 8 gets a starting minute too, although nothing new was stored for it.
    for (const std::int64_t id : {7, 8}) {
        const std::int64_t from =
            file.number("SELECT minute FROM history_summary_from WHERE data_id = ?1", id);
        EXPECT_GE(from, opened / 60 + 1) << id;
        // Two minutes are allowed because the clock may move on between reading `opened` and
        // opening the store: read in the last second of minute m, opened in m + 1, the summary
        // starts at m + 2.
        EXPECT_LE(from, opened / 60 + 2) << id;
    }
    EXPECT_EQ(file.number("SELECT count(*) FROM history_minute"), 1) << "the new record alone";
    EXPECT_EQ(file.number("SELECT minute FROM history_minute"), (opened + 120) / 60);
    // Four old records and the new one: the change of layout lost none and the program reads the
    // upgraded file.
    EXPECT_EQ(lines_of(history({}).out).size(), 5u);
}

TEST_F(HistoryCommand, SelectsADeviceAndItsNewestRecords) {
    // "--last" counts per device: with 1, both devices give their newest record, not the file's
    // single newest. The chosen records are still printed oldest first. A device without records
    // is no error: no lines and status 0.
    const struct {
        std::vector<std::string> args;
        std::vector<std::string> heads;
    } cases[] = {
        {{"--data-id", "7", "--last", "2"},
         {"data id 7  2024-03-05T07:08:02+01:00", "data id 7  2024-03-05T07:08:03+01:00"}},
        {{"--data-id", "8"}, {"data id 8  2024-03-05T07:08:30+01:00"}},
        {{"--last", "1"},
         {"data id 7  2024-03-05T07:08:03+01:00", "data id 8  2024-03-05T07:08:30+01:00"}},
        {{"--data-id", "9"}, {}},
    };
    for (const auto& c : cases) {
        const auto r = history(c.args);
        EXPECT_EQ(r.status, 0) << r.err;
        std::vector<std::string> heads;
        for (const auto& l : lines_of(r.out)) heads.push_back(l.head);
        // Comparing whole lists also catches a record too many or in the wrong order.
        EXPECT_EQ(heads, c.heads) << r.out;
    }
}

TEST_F(HistoryCommand, ARecordThePluginRefusesIsShownAsNotDecoded) {
    {
        devhost::HistoryStore store(db(), 100);
        auto broken = meter_record(9, 22000);
        // Cut to 100 bytes, the record is still stored; only the plug-in refuses it when it is
        // read back.
        broken.resize(100);
        store.save(9, 5156, broken.data(), static_cast<unsigned>(broken.size()));
    }
    const auto r = history({"--data-id", "9"});
    // Status 1 tells a caller that a record could not be shown, even though its line with the data
    // id is printed.
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out.rfind("data id 9  ", 0), 0u) << r.out;
    EXPECT_NE(r.out.find("not decoded: the plug-in refused this 100-byte record"),
              std::string::npos)
        << r.out;
}

TEST_F(HistoryCommand, EachRecordIsDecodedByThePluginOfTheTypeThatStoredIt) {
    {
        // Two types in one batch: "othermeter", for which no plug-in can be used here, and
        // "yd2010". Their lines follow the fixture's four, at index 4 and 5.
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
    // Run directly because the fixture's helper would put its own, existing file in front.
    const auto missing = run_devhost(work, {"history", work.path().string() + "/none.db"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find("none.db: cannot open"), std::string::npos) << missing.err;

    const auto no_plugin = history({"--type", "nosuch"});
    EXPECT_EQ(no_plugin.status, 1);
    EXPECT_NE(no_plugin.err.find("--type nosuch"), std::string::npos) << no_plugin.err;

    // A count of 0 is a wrong command line and gives 2, while a file or plug-in that cannot be
    // used gives 1.
    EXPECT_EQ(history({"--last", "0"}).status, 2);
}

TEST_F(HistoryCommand, CsvHasAColumnPerMeasurementAndJsonLinesASnapshotPerLine) {
    const auto csv = history({"--format", "csv"});
    EXPECT_EQ(csv.status, 0) << csv.err;
    std::vector<std::string> rows;
    std::istringstream in(csv.out);
    for (std::string l; std::getline(in, l);) rows.push_back(l);
    ASSERT_EQ(rows.size(), 5U) << csv.out;
    EXPECT_EQ(rows[0].rfind("data_id,time,AB线电压,", 0), 0U) << rows[0];
    std::vector<std::string> header;
    std::istringstream h(rows[0]);
    // Splitting at each comma is enough for these rows, whose cells hold no quoted commas. getline
    // yields no field behind a trailing comma, so a row ending in an empty cell would come out one
    // cell short.
    for (std::string f; std::getline(h, f, ',');) header.push_back(f);
    // Looked up by name, so the test does not depend on where the plug-in's measurement lands
    // among the columns. If it is missing, find returns the end and the assertion below stops
    // before the index is used.
    const auto column = std::find(header.begin(), header.end(), "A相电压") - header.begin();
    ASSERT_LT(static_cast<std::size_t>(column), header.size()) << rows[0];
    // Row 0 is the header, so row 1 is the first record. The expected voltages are "221", not
    // "221.0": whole numbers are written without a fraction.
    const struct {
        std::size_t row;
        const char* start;
        const char* voltage;
    } expected[] = {{1, "7,2024-03-05T07:08:01+01:00,", "221"},
                    {3, "7,2024-03-05T07:08:03+01:00,", "223"},
                    {4, "8,2024-03-05T07:08:30+01:00,", "230"}};
    for (const auto& e : expected) {
        EXPECT_EQ(rows[e.row].rfind(e.start, 0), 0U) << rows[e.row];
        std::vector<std::string> cells;
        std::istringstream r(rows[e.row]);
        for (std::string f; std::getline(r, f, ',');) cells.push_back(f);
        ASSERT_EQ(cells.size(), header.size()) << rows[e.row];
        EXPECT_EQ(cells[static_cast<std::size_t>(column)], e.voltage) << rows[e.row];
    }

    const auto jsonl = history({"--format", "jsonl", "--data-id", "7", "--last", "2"});
    EXPECT_EQ(jsonl.status, 0) << jsonl.err;
    std::istringstream lines(jsonl.out);
    std::vector<Json::Value> parsed;
    for (std::string l; std::getline(lines, l);) {
        Json::Value v;
        std::istringstream one(l);
        std::string errors;
        // Each line is parsed by itself, as a reader of JSON lines would do, so an object spread
        // over two lines fails here.
        ASSERT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), one, &v, &errors)) << l;
        parsed.push_back(v);
    }
    ASSERT_EQ(parsed.size(), 2U) << jsonl.out;
    EXPECT_EQ(parsed[0]["data_id"].asUInt(), 7U);
    EXPECT_EQ(parsed[0]["time"].asString(), "2024-03-05T07:08:02+01:00");
    // Both carry the offset, so the time inside the snapshot and the one beside it are the same
    // text.
    EXPECT_EQ(parsed[0]["snapshot"]["更新时间"], parsed[0]["time"]) << "the record's own time";
    EXPECT_EQ(parsed[1]["snapshot"]["A相电压"].asDouble(), 223.0);

    const auto unknown = history({"--format", "xml"});
    EXPECT_EQ(unknown.status, 2);
    // The message names the option, the formats it takes and the text it was given.
    EXPECT_NE(unknown.err.find("--format: takes text, csv or jsonl, not \"xml\""),
              std::string::npos);
}

// The same bounds as the web API's history takes (devhost_web_test.cpp),
// on the same records.
TEST(HistoryBounds, SinceAndUntilSelectAsTheWebApiDoes) {
    // Set before the records are written and kept until the last run, since bounds without an
    // offset are read as local time.
    const TimeZone zone(bounds::kZone);
    TempWorkDir work;
    const std::string db = work.path().string() + "/history.db";
    bounds::fill_history(db);
    const auto history = [&](std::vector<std::string> args) {
        args.insert(args.begin(), {"history", db, "--plugin-dir", YD2010_PLUGIN_DIR});
        return run_devhost(work, args);
    };
    for (const bounds::Case& c : bounds::cases()) {
        std::vector<std::string> args;
        // A null bound means the option is left out altogether, which is not the same as passing
        // an empty text.
        if (c.since != nullptr) args.insert(args.end(), {"--since", c.since});
        if (c.until != nullptr) args.insert(args.end(), {"--until", c.until});
        const auto r = history(args);
        EXPECT_EQ(r.status, 0) << r.err;
        std::vector<std::string> heads, expected;
        for (const auto& l : lines_of(r.out)) heads.push_back(l.head);
        // `selected` holds the positions of the records that must appear, turned here into the
        // heads the program prints for them.
        for (const std::size_t i : c.selected)
            expected.push_back("data id 7  " + bounds::written(i));
        EXPECT_EQ(heads, expected)
            << "since " << (c.since ? c.since : "-") << " until " << (c.until ? c.until : "-");
    }
    for (const char* bad : bounds::refused()) {
        // Both options must refuse the same texts with status 2, naming the option and quoting the
        // text.
        for (const char* option : {"--since", "--until"}) {
            const auto r = history({option, bad});
            EXPECT_EQ(r.status, 2) << bad;
            EXPECT_NE(r.err.find(std::string(option) + ": \"" + bad + "\" is no time ("),
                      std::string::npos)
                << r.err;
            EXPECT_NE(r.err.find("give a date"), std::string::npos) << r.err;
        }
    }
}

// Across both changes of the clock each record is printed with the offset
// that applied to it and the bounds select by instant, as the web API's
// (devhost_web_test.cpp).
TEST(HistoryBounds, AcrossBothChangesOfTheClockEachRecordKeepsItsOwnOffset) {
    // A zone with both changes of the clock is needed, in force while the file is filled and while
    // the program prints it.
    const TimeZone zone(bounds::kBerlin);
    TempWorkDir work;
    const std::string db = work.path().string() + "/history.db";
    bounds::fill_across_changes(db);
    std::vector<bounds::Case> cases = bounds::across_changes_cases();
    // The case without bounds lists all eleven records, so one that the bounded cases happen to
    // pass over is still checked for its offset.
    cases.push_back({nullptr, nullptr, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}});
    for (const bounds::Case& c : cases) {
        std::vector<std::string> args = {"history", db, "--plugin-dir", YD2010_PLUGIN_DIR};
        if (c.since != nullptr) args.insert(args.end(), {"--since", c.since});
        if (c.until != nullptr) args.insert(args.end(), {"--until", c.until});
        const auto r = run_devhost(work, args);
        EXPECT_EQ(r.status, 0) << r.err;
        std::vector<std::string> heads, expected;
        for (const auto& l : lines_of(r.out)) heads.push_back(l.head);
        for (const std::size_t i : c.selected)
            expected.push_back("data id 7  " + bounds::across_changes()[i]);
        EXPECT_EQ(heads, expected)
            << "since " << (c.since ? c.since : "-") << " until " << (c.until ? c.until : "-");
    }
}

// A file of the first layout, from a devhost that kept no instants, is
// read as it stands, and takes them for the rows stored once it is written.
TEST(HistoryBounds, AFileOfTheFirstLayoutIsReadAndTakesInstantsForNewRows) {
    const TimeZone zone(bounds::kBerlin);
    TempWorkDir work;
    const std::string db = work.path().string() + "/history.db";
    const auto at = [](std::uint8_t hour, std::uint8_t minute) {
        auto r = meter_record(7, 22000);
        YD2010_Data_t d;
        // Copied into a struct and back because the vector is only bytes. Only the clock fields
        // change; the other values stay those of meter_record.
        std::memcpy(&d, r.data(), sizeof d);
        d.year = 2026;
        d.month = 10;
        d.day = 25;
        d.hour = hour;
        d.minute = minute;
        d.second = 0;
        std::memcpy(r.data(), &d, sizeof d);
        return r;
    };
    // The two records below are 30 minutes apart by their local clocks, 01:50 and 02:20, but 5400
    // seconds apart as instants, because the hour from 02:00 came twice between them.
    const std::int64_t cet_0220 = 1792891200;  // 2026-10-25T01:20:00Z, 02:20 the second time
    {
        // Written with instants first and then set back to layout 1, which leaves these rows
        // nothing but their local time to go by.
        devhost::HistoryStore store(db, 100);
        store.save_batch(
            {{7, 5156, at(1, 50), "yd2010", 1792885800}, {7, 5156, at(2, 20), "yd2010", cet_0220}});
    }
    {
        // As the first layout made it.
        SqliteFile file(db);
        file.make_layout(1);
    }
    const auto heads = [&](std::vector<std::string> extra) {
        std::vector<std::string> args = {"history", db, "--plugin-dir", YD2010_PLUGIN_DIR};
        args.insert(args.end(), extra.begin(), extra.end());
        const auto r = run_devhost(work, args);
        EXPECT_EQ(r.status, 0) << r.err;
        std::vector<std::string> out;
        for (const auto& l : lines_of(r.out)) out.push_back(l.head);
        return out;
    };
    // Its local time alone cannot tell which 02:20 it was: the first is taken.
    EXPECT_EQ(heads({}), (std::vector<std::string>{"data id 7  2026-10-25T01:50:00+02:00",
                                                   "data id 7  2026-10-25T02:20:00+02:00"}));
    // The bound is as ambiguous as the record. Taken as the first 02:00, it leaves out 01:50 and
    // keeps the record read as the first 02:20.
    EXPECT_EQ(heads({"--since", "2026-10-25 02:00"}),
              std::vector<std::string>{"data id 7  2026-10-25T02:20:00+02:00"});
    EXPECT_EQ(SqliteFile(db).number("PRAGMA user_version"), 1) << "reading changes nothing";

    {
        // Opening the file to write raises it to layout 3, but the instants of the two old rows
        // are not made up afterwards: they stay null, shown as "none" below.
        devhost::HistoryStore store(db, 100);
        store.save_batch({{7, 5156, at(2, 20), "yd2010", cet_0220}});
    }
    SqliteFile file(db);
    EXPECT_EQ(file.number("PRAGMA user_version"), 3);
    EXPECT_EQ(file.column("SELECT coalesce(record_utc, 'none') FROM history ORDER BY seq"),
              (std::vector<std::string>{"none", "none", std::to_string(cet_0220)}));
    // The second 02:00 is 01:00 UTC. The old row, taken as the first 02:20 (00:20 UTC), falls
    // before it; the new row with its stored instant, 01:20 UTC, is behind it. Both have the same
    // local time, so only the instant separates them.
    EXPECT_EQ(heads({"--since", "2026-10-25T02:00:00+01:00"}),
              std::vector<std::string>{"data id 7  2026-10-25T02:20:00+01:00"});
}

// devhost history's largest resident size, in KiB, printing `db` as CSV.
long printing_rss_kib(const std::string& db) {
    // Through the target's emulator in a cross build; its own share of the
    // resident size is the same for both files.
    std::vector<std::string> args = target_command(DEVHOST_PATH);
    for (const char* a :
         {"history", db.c_str(), "--format", "csv", "--plugin-dir", YD2010_PLUGIN_DIR}) {
        args.emplace_back(a);
    }
    // The pointers lead into the strings of `args`, which must not grow or change from here on.
    // execv needs the closing null. All of it is built before the fork, leaving the child only
    // system calls to make.
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        // The CSV of 60000 records is thrown away, so writing it never waits for a reader; errors
        // still reach the test's own output.
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    rusage usage{};
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // wait4 returns 0 while the child runs, and once it has ended fills in the usage of that child
    // alone. A total over all children would keep the largest so far and carry one run's figure
    // into the next.
    while (::wait4(pid, &status, WNOHANG, &usage) == 0) {
        if (std::chrono::steady_clock::now() > end) {
            ::kill(pid, SIGKILL);
            ::wait4(pid, &status, 0, &usage);
            // The child has been killed and collected by now, so no process is left behind.
            // ADD_FAILURE does not leave the function, hence the return.
            ADD_FAILURE() << "devhost history " << db << " did not end in time";
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << db;
    // Linux gives this in KiB, the unit the limit in the test is meant in.
    return usage.ru_maxrss;
}

void fill(const std::string& db, int rows) {
    // The limit equals the number of rows, so the store has no reason to drop any while filling.
    devhost::HistoryStore store(db, rows);
    std::vector<devhost::NewRecord> batch;
    for (int i = 0; i < rows; ++i) {
        batch.push_back(
            {7, 5156, meter_record(7, static_cast<std::uint16_t>(22000 + i % 100)), "yd2010"});
        // Batches keep the test's own memory small and avoid a save per record. 60000 rows make
        // six full batches, so the save after the loop gets an empty one; for 2000 rows it is the
        // only save.
        if (batch.size() == 10000) {
            store.save_batch(batch);
            batch.clear();
        }
    }
    store.save_batch(batch);
}

// A year of one-second records must print: the rows stream from the file
// to the output one at a time. 60000 records, to keep the test short under
// the sanitizers; held in memory they took 23 MB more than 2000.
TEST(HistoryPrintout, ALargeHistoryPrintsInConstantMemory) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // Their runtimes hold freed memory back (ASan's quarantine alone takes
    // up to 256 MB), so the resident size says nothing of devhost's own.
    GTEST_SKIP() << "resident sizes are devhost's own only without the sanitizers";
#endif
    // Under the target's emulator 60000 records take minutes, and the
    // resident size is mostly the emulator's; the build machine's run
    // shows the same code streams.
    if (target_command(DEVHOST_PATH).size() > 1) GTEST_SKIP() << "run under an emulator";
    TempWorkDir work;
    const std::string small = work.path().string() + "/small.db";
    const std::string large = work.path().string() + "/large.db";
    fill(small, 2000);
    fill(large, 60000);
    // The small file is the baseline: what the program, its libraries and the plug-in take is in
    // both figures and cancels out in the difference.
    const long small_kib = printing_rss_kib(small);
    const long large_kib = printing_rss_kib(large);
    // Kept in the test's report, so a slow growth can be seen before it reaches the limit.
    RecordProperty("small_rss_kib", std::to_string(small_kib));
    RecordProperty("large_rss_kib", std::to_string(large_kib));
    // 4096 KiB leaves room for buffers and chance, yet is far below the 23 MB that holding the
    // additional 58000 records took.
    EXPECT_LT(large_kib - small_kib, 4096)
        << "2000 records: " << small_kib << " KiB, 60000: " << large_kib << " KiB";
}

}  // namespace
