// The history's writer thread: records held for their commit interval and
// then committed together, every one of them at a stop, kept across a
// failing file until it recovers, and the oldest dropped past the bound.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "devhost/history/history_store.h"
#include "devhost/history/history_writer.h"
#include "tests/support/history_records.h"
#include "tests/support/temp_work_dir.h"

namespace {

using devhost::HistoryStore;
using devhost::HistoryWriter;
using namespace std::chrono_literals;

// Every insert fails, as on a full flash, until the trigger goes.
constexpr const char* kRefuseInserts =
    "CREATE TRIGGER refuse BEFORE INSERT ON history BEGIN SELECT RAISE(ABORT, 'flash full'); END";

// Each test gets a database file of its own, a store on it and a stream for the writer's messages.
// The writers are local to the tests, so they end before the store and the stream they refer to. A
// test opens the same file a second time through SqliteFile, to count rows or to set up a trigger
// that refuses inserts while the store has it open.
class Writer : public ::testing::Test {
protected:
    std::string path() const { return work.path().string() + "/history.db"; }

    // The voltage serves as the record's mark: stored() reads it back, so a test tells by it which
    // records arrived and in which order.
    static void submit(HistoryWriter& w, std::uint32_t id, std::uint16_t voltage) {
        const auto r = meter_record(id, voltage);
        w.submit(id, 5156, r.data(), static_cast<unsigned>(r.size()));
    }

    // The device's stored voltages, oldest first, after checking that its
    // rows are numbered 1, 2, ... without a gap.
    std::vector<std::uint16_t> stored(std::uint32_t id) {
        std::vector<std::uint16_t> out;
        const auto rows = store.read(id);
        for (std::size_t i = 0; i < rows.size(); ++i) {
            // The numbering also shows that records the writer drops before storing them use up no
            // number: after six of ten are dropped, the four kept are rows 1 to 4.
            EXPECT_EQ(rows[i].seq, static_cast<std::int64_t>(i + 1)) << "data id " << id;
            YD2010_Data_t r{};
            EXPECT_EQ(rows[i].bytes.size(), sizeof r);
            // The size check above does not end the test, so the copy is bounded by the shorter of
            // the two and a short row leaves the rest of r zero.
            std::memcpy(&r, rows[i].bytes.data(), std::min(sizeof r, rows[i].bytes.size()));
            out.push_back(r.measure_regs[0]);
        }
        return out;
    }

    static std::size_t occurrences(const std::string& text, const std::string& part) {
        std::size_t n = 0;
        for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
        return n;
    }

    // The file takes `rows` rows and refuses more, as a flash with that
    // much room would.
    static void room_for(SqliteFile& file, int rows) {
        // An earlier limit has to go first, as a test changes it from 0 to 800 on the same file.
        file.column("DROP TRIGGER IF EXISTS room");
        // The count is taken before each insert and over all devices: with 800 rows allowed, the
        // 800th insert sees 799 and passes, the next sees 800 and aborts. With 0, none passes.
        file.column(
            "CREATE TRIGGER room BEFORE INSERT ON history WHEN (SELECT count(*) FROM history) "
            ">= " +
            std::to_string(rows) + " BEGIN SELECT RAISE(ABORT, 'flash full'); END");
    }

    TempWorkDir work;
    // The store's own bound lies above the 900 records of the largest test, so a missing row is
    // the writer's doing and not the retention's.
    HistoryStore store{path(), 1000};
    std::ostringstream report;
};

struct Ending {
    const char* name;
    void (*end)(HistoryWriter&);
};

// GoogleTest finds this by the argument's type and prints the name for a failing case; without it
// the parameter would be shown as raw bytes.
void PrintTo(const Ending& e, std::ostream* os) { *os << e.name; }

class WriterEnding : public Writer, public ::testing::WithParamInterface<Ending> {};

TEST_P(WriterEnding, HoldsRecordsForItsIntervalThenCommitsThemAllInOrder) {
    // The interval must outlast the sleep below by more than the limit on the ending: after 300 ms
    // about 1700 ms remain, so an ending that merely waited for the interval would exceed 1500 ms.
    HistoryWriter writer(store, 2000ms, report);
    for (std::uint16_t v = 1; v <= 5; ++v) {
        submit(writer, 1, v);
        // The second device's records (101, 103, 105) fall between those of the first, so the
        // order is checked per device within one mixed batch: 5 + 3 = 8 rows.
        if (v % 2 == 1) submit(writer, 2, static_cast<std::uint16_t>(100 + v));
    }
    std::this_thread::sleep_for(300ms);
    SqliteFile other(path());
    EXPECT_EQ(other.number("SELECT count(*) FROM history"), 0) << "committed before its interval";

    const auto start = std::chrono::steady_clock::now();
    GetParam().end(writer);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1500ms) << "waited out the interval";
    EXPECT_EQ(other.number("SELECT count(*) FROM history"), 8);
    EXPECT_EQ(stored(1), (std::vector<std::uint16_t>{1, 2, 3, 4, 5}));
    EXPECT_EQ(stored(2), (std::vector<std::uint16_t>{101, 103, 105}));
    EXPECT_EQ(report.str(), "");
}

INSTANTIATE_TEST_SUITE_P(Endings, WriterEnding,
                         ::testing::Values(Ending{"flush", [](HistoryWriter& w) { w.flush(); }},
                                           Ending{"stop", [](HistoryWriter& w) { w.stop(); }}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(Writer, AFailingFileIsReportedOncePerDeviceAndKeepsItsRecordsUntilItRecovers) {
    SqliteFile other(path());
    other.column(kRefuseInserts);
    HistoryWriter writer(store, 10ms, report);
    submit(writer, 1, 1);
    submit(writer, 2, 101);
    submit(writer, 1, 2);
    writer.flush();
    const std::string failed = report.str();
    for (const char* id : {"data id 1: ", "data id 2: "}) {
        EXPECT_EQ(occurrences(failed, path() + ": " + id + "records are not stored"), 1u) << failed;
    }
    // One mention of the path for each device and no more: three waiting records give two
    // messages.
    EXPECT_EQ(occurrences(failed, path()), 2u) << failed;
    EXPECT_EQ(occurrences(failed, "flash full"), 2u) << failed;
    EXPECT_EQ(occurrences(failed, "; polling goes on; later failures are not repeated"), 2u)
        << failed;
    // What /metrics shows of it: the failed attempt, and all three waiting.
    EXPECT_GE(writer.figures().failures, 1u);
    EXPECT_EQ(writer.figures().backlog, 3u);

    submit(writer, 1, 3);
    submit(writer, 2, 102);
    writer.flush();
    std::this_thread::sleep_for(300ms);  // retries meanwhile
    EXPECT_EQ(report.str(), failed) << "a failure said twice";
    EXPECT_EQ(other.number("SELECT count(*) FROM history"), 0);
    const std::uint64_t failures = writer.figures().failures;
    EXPECT_GE(failures, 3u) << "the retries count as failures too";
    EXPECT_EQ(writer.figures().backlog, 5u);

    other.column("DROP TRIGGER refuse");
    // This record comes after the cause is gone while five still wait; the order checked below
    // shows that it does not overtake them.
    submit(writer, 1, 4);
    writer.flush();
    // The report only grows and was equal to the earlier text while the file failed, so what
    // follows that length was written since.
    const std::string recovered = report.str().substr(failed.size());
    EXPECT_EQ(occurrences(recovered, "records are stored again"), 2u) << recovered;
    EXPECT_EQ(occurrences(recovered, "data id 1: records are stored again"), 1u) << recovered;
    EXPECT_EQ(occurrences(recovered, "data id 2: records are stored again"), 1u) << recovered;
    EXPECT_EQ(stored(1), (std::vector<std::uint16_t>{1, 2, 3, 4}));
    EXPECT_EQ(stored(2), (std::vector<std::uint16_t>{101, 102}));
    EXPECT_EQ(writer.figures().backlog, 0u);
    EXPECT_LE(writer.figures().failures - failures, 1u) << "a retry may have failed meanwhile";
}

TEST_F(Writer, PastItsBoundTheOldestAreDroppedAndCountedOncePerEpisode) {
    SqliteFile other(path());
    // The last argument is the bound on waiting records, here 4.
    HistoryWriter writer(store, 10ms, report, 4);
    // Ten records while the file fails, two of them in a failed attempt
    // already: the newest four are stored once it recovers.
    const auto episode = [&](std::uint16_t first) {
        other.column(kRefuseInserts);
        for (std::uint16_t v = first; v < first + 10; ++v) {
            submit(writer, 1, v);
            // The flush after the second record puts two records through a failed attempt; they
            // count towards the bound like those that come later. In the first episode 0 to 9
            // arrive, 0 to 5 are dropped and 6 to 9 remain.
            if (v == first + 1) writer.flush();
        }
        other.column("DROP TRIGGER refuse");
        writer.flush();
    };
    episode(0);
    EXPECT_EQ(stored(1), (std::vector<std::uint16_t>{6, 7, 8, 9}));
    EXPECT_EQ(occurrences(report.str(), ": 6 records were dropped, the oldest first"), 1u)
        << report.str();
    EXPECT_EQ(writer.figures().dropped, 6u);
    episode(10);
    EXPECT_EQ(stored(1), (std::vector<std::uint16_t>{6, 7, 8, 9, 16, 17, 18, 19}));
    // A count carried over from the first episode would read 12 here. The colon and space before
    // the 6 keep a longer number ending in 6 from matching.
    EXPECT_EQ(occurrences(report.str(), ": 6 records were dropped, the oldest first"), 2u)
        << "each episode counts its own: " << report.str();
    EXPECT_EQ(writer.figures().dropped, 12u) << "the figure counts them all";
}

// A flash that was full and has room again for most of what waited: those
// are stored, the oldest first, and the rest wait on.
TEST_F(Writer, AfterAFullFlashWhatFitsIsStoredOldestFirst) {
    SqliteFile other(path());
    room_for(other, 0);
    HistoryWriter writer(store, 10ms, report);
    for (std::uint16_t v = 0; v < 900; ++v) submit(writer, 1, v);
    writer.flush();
    ASSERT_EQ(other.number("SELECT count(*) FROM history"), 0);

    // Each group is all or nothing: the one that did not fit waits whole.
    room_for(other, 800);
    writer.flush();
    const auto first = stored(1);
    // A group that starts after s rows is refused when s plus its size passes 800; as its size is
    // at most kMaxGroup, s is above 800 - kMaxGroup. This says something only while kMaxGroup is
    // below 800.
    EXPECT_GT(first.size(), 800 - HistoryWriter::kMaxGroup);
    EXPECT_LE(first.size(), 800u);
    // Voltages were submitted from 0 upwards, so each equals its index if the stored rows are the
    // oldest ones without a gap.
    for (std::size_t i = 0; i < first.size(); ++i) ASSERT_EQ(first[i], i) << "oldest first";

    other.column("DROP TRIGGER room");
    writer.flush();
    EXPECT_EQ(stored(1).size(), 900u) << "the rest waited";
    EXPECT_EQ(stored(1).back(), 899);
}

TEST_F(Writer, AtTheStopWhatFitsIsStoredAndOnlyTheRestIsCountedAsLost) {
    SqliteFile other(path());
    room_for(other, 0);
    {
        // The writer's end at the closing brace is the stop under test, and the report is read
        // only after it.
        HistoryWriter writer(store, 10ms, report);
        for (std::uint16_t v = 0; v < 900; ++v) submit(writer, 1, v);
        writer.flush();
        // Room appears after the last flush. Whether a retry or the stop itself uses it, the rows
        // stored and the number lost still add up to 900.
        room_for(other, 800);
    }
    const std::size_t kept = stored(1).size();
    EXPECT_GT(kept, 800 - HistoryWriter::kMaxGroup);
    EXPECT_EQ(occurrences(report.str(), ": " + std::to_string(900 - kept) +
                                            " records could not be stored before the stop"),
              1u)
        << report.str();
}

TEST_F(Writer, RecordsAFileStillRefusesAtTheStopAreCountedAsLost) {
    SqliteFile other(path());
    other.column(kRefuseInserts);
    {
        // No flush is asked for: the end of the scope alone has to try the three records and
        // report them.
        HistoryWriter writer(store, 10ms, report);
        for (std::uint16_t v = 0; v < 3; ++v) submit(writer, 1, v);
    }
    EXPECT_EQ(occurrences(report.str(), ": 3 records could not be stored before the stop"), 1u)
        << report.str();
}

}  // namespace
