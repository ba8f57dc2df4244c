// The history file: what a row holds, how many rows a device keeps, and
// files that are not a history file.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <string>

#include "devhost/history/history_store.h"
#include "tests/support/history_records.h"
#include "tests/support/left_sqlite_log.h"
#include "tests/support/temp_work_dir.h"

namespace {

using devhost::HistoryError;
using devhost::HistoryStore;

// Puts records into a HistoryStore with save or save_batch and checks what latest, read and
// device_type give back. Each test works on a path in its own temporary directory, and several
// open the same file again, as a second store or over a plain SQLite connection, to see what the
// file itself carries or to alter it behind the store. The tests towards the end place something
// else at that path and expect a HistoryError, in both access modes where the store might
// otherwise change or wait on it.
class HistoryFile : public ::testing::Test {
protected:
    std::string path() const { return work.path().string() + "/history.db"; }
    TempWorkDir work;
};

TEST_F(HistoryFile, ARowHoldsTheRecordItsKindAndItsOwnTime) {
    // The third argument ends up as the seconds of the record's own time: 9 gives 07:08:09. The
    // time expected below therefore comes from the record's bytes and not from the clock.
    const auto record = meter_record(7, 22012, 9);
    {
        HistoryStore store(path(), 100);
        store.save(7, 5156, record.data(), static_cast<unsigned>(record.size()));
        const auto latest = store.latest(7);
        ASSERT_TRUE(latest);
        EXPECT_EQ(latest->data_id, 7u);
        EXPECT_EQ(latest->kind, 5156);
        EXPECT_EQ(latest->time, "2024-03-05 07:08:09");
        EXPECT_EQ(latest->bytes, record);
        EXPECT_FALSE(store.latest(8)) << "another device has no history";
    }
    SqliteFile file(path());
    // WAL mode is stored in the database file, so a new connection sees it after the store has
    // closed.
    EXPECT_EQ(file.column("PRAGMA journal_mode").at(0), "wal");
    EXPECT_EQ(file.column("SELECT record_time FROM history WHERE data_id = ?1", 7).at(0),
              "2024-03-05 07:08:09");
}

TEST_F(HistoryFile, TheTypeThatStoredADevicesRowsIsKeptWithThem) {
    const auto record = meter_record(7, 22012);
    {
        HistoryStore store(path(), 100);
        store.save(7, 5156, record.data(), static_cast<unsigned>(record.size()));
        EXPECT_FALSE(store.device_type(7)) << "a record that came without its type";
        // One batch may carry several devices, each with its own type. The next batch then moves
        // device 7 from "yd2010" to "othermeter" and has no row for device 8.
        store.save_batch({{7, 5156, record, "yd2010"}, {8, 1, record, "othermeter"}});
        store.save_batch({{7, 5156, record, "othermeter"}});
        EXPECT_EQ(store.device_type(7), "othermeter") << "the type of the newest rows";
        EXPECT_EQ(store.device_type(8), "othermeter");
        EXPECT_FALSE(store.device_type(9));
    }
    // A history file of the first layout, written before types were kept,
    // is read as it stands and takes types once it is written again.
    {
        SqliteFile file(path());
        // Takes away the type table alone; the history rows and the layout version stay as they
        // were.
        file.column("DROP TABLE device_type");
    }
    // A read-only store cannot add the table, so its absence has to read as "no type known" and
    // not as an error.
    EXPECT_FALSE(HistoryStore(path(), 100, HistoryStore::Access::ReadOnly).device_type(7));
    HistoryStore store(path(), 100);
    store.save_batch({{7, 5156, record, "yd2010"}});
    EXPECT_EQ(store.device_type(7), "yd2010");
}

TEST_F(HistoryFile, EachDeviceKeepsItsNewestRowsOnly) {
    HistoryStore store(path(), 3);
    // Device 1 gets eight records, numbered 1 to 8, and keeps 6, 7 and 8, which carry 22005 to
    // 22007. Device 2 gets two, below the limit of 3, so nothing of it may go.
    for (std::uint16_t i = 0; i < 8; ++i) {
        const auto a =
            meter_record(1, static_cast<std::uint16_t>(22000 + i), static_cast<std::uint8_t>(i));
        store.save(1, 5156, a.data(), static_cast<unsigned>(a.size()));
        if (i < 2) {
            const auto b = meter_record(2, static_cast<std::uint16_t>(23000 + i));
            store.save(2, 5156, b.data(), static_cast<unsigned>(b.size()));
        }
    }
    const auto one = store.read(1);
    ASSERT_EQ(one.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(one[i].bytes, meter_record(1, static_cast<std::uint16_t>(22005 + i),
                                             static_cast<std::uint8_t>(5 + i)))
            << "oldest kept first, " << i;
        EXPECT_EQ(one[i].seq, static_cast<std::int64_t>(6 + i));
    }
    EXPECT_EQ(store.read(2).size(), 2u) << "pruning one device leaves the other alone";

    // Without a device id the limit counts per device: 1 gives two rows here, the newest of each,
    // in order of data id.
    const auto newest_each = store.read(std::nullopt, 1);
    ASSERT_EQ(newest_each.size(), 2u);
    EXPECT_EQ(newest_each[0].data_id, 1u);
    EXPECT_EQ(newest_each[0].bytes, meter_record(1, 22007, 7));
    EXPECT_EQ(newest_each[1].data_id, 2u);
    EXPECT_EQ(newest_each[1].bytes, meter_record(2, 23001));
}

TEST_F(HistoryFile, ALowerRetentionTakesEffectAtTheNextRecord) {
    {
        HistoryStore store(path(), 50);
        for (std::uint16_t i = 0; i < 20; ++i) {
            const auto r = meter_record(4, i);
            store.save(4, 5156, r.data(), static_cast<unsigned>(r.size()));
        }
    }
    // The file holds 20 rows, voltages 0 to 19, all within the old limit of 50. One save under the
    // new limit has to remove 16 of the 21 rows, not just one, and leaves 16, 17, 18, 19 and 999.
    HistoryStore store(path(), 5);
    const auto r = meter_record(4, 999);
    store.save(4, 5156, r.data(), static_cast<unsigned>(r.size()));
    const auto rows = store.read(4);
    ASSERT_EQ(rows.size(), 5u);
    EXPECT_EQ(rows.back().bytes, r);
    EXPECT_EQ(rows.front().bytes, meter_record(4, 16));
}

TEST_F(HistoryFile, BatchesNumberEachDevicesRecordsOnAndKeepItsNewestAllOrNothing) {
    HistoryStore store(path(), 3);
    // A record of kind 666 fails its whole batch.
    SqliteFile(path()).column(
        "CREATE TRIGGER refuse BEFORE INSERT ON history WHEN NEW.kind = 666 "
        "BEGIN SELECT RAISE(ABORT, 'refused'); END");
    // The kind has a default so that only the row meant to fail spells one out.
    struct Row {
        std::uint32_t data_id;
        std::uint16_t voltage;
        int kind = 5156;
    };
    // Device 1: 100 and 101 take numbers 1 and 2, 102 is lost with its batch, 103 to 106 take 3 to
    // 6, and the limit of 3 leaves 4 to 6. Device 2: 200 takes 1, 201 is lost, 202 and 203 take 2
    // and 3.
    const std::vector<std::vector<Row>> batches = {
        {{1, 100}, {2, 200}, {1, 101}},
        {{1, 102}, {2, 201}, {1, 0, 666}},                   // none of it stays, nor its numbers
        {{1, 103}, {1, 104}, {1, 105}, {1, 106}, {2, 202}},  // past the retention within itself
        {{2, 203}},
    };
    for (const auto& batch : batches) {
        std::vector<devhost::NewRecord> records;
        for (const Row& r : batch)
            records.push_back({r.data_id, r.kind, meter_record(r.data_id, r.voltage), {}});
        // The refused row has to stand last in its batch: this test looks only there, and the good
        // rows ahead of it are the ones that must not stay.
        if (batch.back().kind == 666) {
            EXPECT_THROW(store.save_batch(records), HistoryError);
        } else {
            store.save_batch(records);
        }
    }
    const struct {
        std::uint32_t data_id;
        std::vector<std::int64_t> seqs;
        std::vector<std::uint16_t> voltages;
    } expected[] = {{1, {4, 5, 6}, {104, 105, 106}}, {2, {1, 2, 3}, {200, 202, 203}}};
    for (const auto& e : expected) {
        const auto rows = store.read(e.data_id);
        // Stops the test on a wrong count, since the loop below indexes the expected values by
        // row.
        ASSERT_EQ(rows.size(), e.seqs.size()) << e.data_id;
        for (std::size_t i = 0; i < rows.size(); ++i) {
            EXPECT_EQ(rows[i].seq, e.seqs[i]) << e.data_id << " " << i;
            EXPECT_EQ(rows[i].bytes, meter_record(e.data_id, e.voltages[i]))
                << e.data_id << " " << i;
        }
    }
}

// A file the store must refuse. The name may hold spaces, which the suite below turns into
// underscores.
struct ForeignFile {
    const char* name;
    const char* sql;       // run on a fresh SQLite file first; null: a text file
    const char* expected;  // in the error message
};

void PrintTo(const ForeignFile& p, std::ostream* os) { *os << p.name; }

class NotAHistoryFile : public HistoryFile, public ::testing::WithParamInterface<ForeignFile> {};

// With a log its program left beside it as well: the log is not applied,
// neither by the look at the file nor by the refusal.
TEST_P(NotAHistoryFile, IsRefusedAndLeftAsItIs) {
    const ForeignFile& f = GetParam();
    for (const LeftLog log : {LeftLog::None, LeftLog::Wal, LeftLog::HotJournal}) {
        // A text file has no SQLite log to leave beside it, so it runs once.
        if (f.sql == nullptr && log != LeftLog::None) continue;
        // A file name of its own for each kind of log, so that what one round leaves is not found
        // beside the next round's file.
        const std::string file = path() + "-" + std::to_string(static_cast<int>(log));
        if (f.sql == nullptr) {
            std::ofstream(file) << "device,value\n7,220.1\n";
        } else {
            make_sqlite_file(file, f.sql, log);
        }
        // Taken before the first open and compared after each access mode, so a change made by the
        // read-write attempt shows at once.
        const auto before = sqlite_file_bytes(file);
        for (const auto access :
             {HistoryStore::Access::ReadWrite, HistoryStore::Access::ReadOnly}) {
            try {
                HistoryStore store(file, 10, access);
                ADD_FAILURE() << "opened " << f.name << " with " << left_log_name(log);
            } catch (const HistoryError& e) {
                const std::string message = e.what();
                // rfind with position 0 matches only at the start, so the message has to begin
                // with the file's path.
                EXPECT_EQ(message.rfind(file + ": ", 0), 0u) << message;
                // SQLite has to roll a hot journal back before it can read the file, which would
                // change it. The refusal is therefore about the journal, whatever tables the file
                // holds.
                const char* expected =
                    log == LeftLog::HotJournal ? "a rollback journal beside it" : f.expected;
                EXPECT_NE(message.find(expected), std::string::npos) << message;
            }
            EXPECT_EQ(sqlite_file_bytes(file), before) << left_log_name(log);
        }
    }
}

// The last two carry layout version 1, as a history file may, and are still refused: the version
// alone is not enough, nor is a table named history without the right columns.
INSTANTIATE_TEST_SUITE_P(
    Files, NotAHistoryFile,
    ::testing::Values(ForeignFile{"text", nullptr, "not a database"},
                      ForeignFile{"other tables", "CREATE TABLE readings (x INTEGER)",
                                  "something else"},
                      ForeignFile{"newer layout", "PRAGMA user_version = 7", "layout version 7"},
                      ForeignFile{"only a view", "CREATE VIEW readings AS SELECT 1 AS x",
                                  "it holds view readings"},
                      ForeignFile{"our version other tables",
                                  "CREATE TABLE readings (x INTEGER); PRAGMA user_version = 1",
                                  "layout version 1, but a table readings"},
                      ForeignFile{"our version and table name other columns",
                                  "CREATE TABLE history (x INTEGER); PRAGMA user_version = 1",
                                  "table history without the columns data_id, seq"}),
    [](const auto& p) {
        // GoogleTest does not take spaces in a test name, so "only a view" becomes "only_a_view".
        std::string n = p.param.name;
        for (char& c : n) c = c == ' ' ? '_' : c;
        return n;
    });

// SQLite would wait on a FIFO for a writer, and the start with it.
TEST_F(HistoryFile, AFifoInItsPlaceIsRefusedAtOnce) {
    // Nothing opens the other end, so a store that simply opened the path would hang the test here
    // instead of failing it.
    ASSERT_EQ(::mkfifo(path().c_str(), 0600), 0);
    for (const auto access : {HistoryStore::Access::ReadWrite, HistoryStore::Access::ReadOnly}) {
        try {
            HistoryStore store(path(), 10, access);
            ADD_FAILURE() << "opened a FIFO";
        } catch (const HistoryError& e) {
            EXPECT_EQ(std::string(e.what()), path() + ": is a FIFO, not a regular file");
        }
    }
}

TEST_F(HistoryFile, ReadingNeverCreatesAFile) {
    EXPECT_THROW(HistoryStore(path(), 1, HistoryStore::Access::ReadOnly), HistoryError);
    // Opening an ifstream does not create a file, so a failed open shows that the read-only
    // attempt left nothing behind.
    EXPECT_FALSE(std::ifstream(path()).good());
}

}  // namespace
