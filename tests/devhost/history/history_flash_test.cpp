// The history on a controller's small flash: the write-ahead log beside the
// file stays within a few pages however many rows go through, so that a file
// system of the size docs/devhost.md names holds the rows it says, across a restart;
// and a reader that stops reading midway does not stop the history.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "devhost/history/history_store.h"
#include "tests/devhost/devhost_process.h"
#include "tests/devhost/serve/meters.h"
#include "tests/support/history_records.h"
#include "tests/support/modbus_test_server.h"
#include "tests/support/small_file_system.h"
#include "tests/support/temp_work_dir.h"

namespace {

using devhost::HistoryError;
using devhost::HistoryStore;
using devhost::NewRecord;
using namespace std::chrono_literals;

std::int64_t file_size(const std::string& path) {
    struct stat s {};
    return ::stat(path.c_str(), &s) == 0 ? static_cast<std::int64_t>(s.st_size) : 0;
}

// Stores `count` records of one meter in groups of `group`, and returns the
// largest the log grew to, looked at after each commit (it only shrinks when
// a checkpoint has emptied it, so no peak goes unseen).
std::int64_t store_rows(HistoryStore& store, int count, int group, std::uint16_t first = 0) {
    std::int64_t largest_log = 0;
    for (int done = 0; done < count;) {
        std::vector<NewRecord> batch;
        for (; done < count && static_cast<int>(batch.size()) < group; ++done) {
            const auto voltage = static_cast<std::uint16_t>(first + done);
            batch.push_back({1, 5156, meter_record(1, voltage), "yd2010"});
        }
        store.save_batch(batch);
        largest_log = std::max(largest_log, file_size(store.path() + "-wal"));
    }
    return largest_log;
}

// A record of `size` bytes that ends as a YD2010 record does, in the time
// the history reads from a record's end; a plug-in's larger record.
std::vector<unsigned char> sized_record(std::size_t size, std::uint16_t voltage) {
    std::vector<unsigned char> meter = meter_record(1, voltage);
    std::vector<unsigned char> bytes(size - meter.size(), 0x5a);
    bytes.insert(bytes.end(), meter.begin(), meter.end());
    return bytes;
}

// One commit for each record.
void store_sized(HistoryStore& store, int count, std::size_t size, std::uint16_t first) {
    for (int done = 0; done < count; ++done) {
        store.save_batch(
            {{1, 5156, sized_record(size, static_cast<std::uint16_t>(first + done)), "yd2010"}});
    }
}

// docs/devhost.md: the log stays within 160 KB over 20000 rows.
constexpr std::int64_t kLogBound = 160 * 1024;

TEST(HistoryLog, StaysWithinAFewPagesHoweverManyRowsGoThrough) {
    TempWorkDir work;
    for (const int group : {1, 64}) {
        const std::string path = work.path().string() + "/history-" + std::to_string(group) + ".db";
        HistoryStore store(path, 10000);
        EXPECT_LE(store_rows(store, 20000, group), kLogBound) << "groups of " << group;
    }
}

// docs/devhost.md: "a 1 MiB file system holds 4500 rows of one meter".
TEST(HistoryLog, AOneMebibyteFileSystemHoldsTheRowsReadmeNamesAcrossARestart) {
    SmallFileSystem flash("1m");
    if (!flash.mounted()) GTEST_SKIP() << flash.why_not();
    constexpr int kRows = 4500;
    const std::string path = flash.path("history.db");
    {
        HistoryStore store(path, kRows);
        store_rows(store, kRows * 2, 1);
        store_rows(store, kRows, 64, 20000);
    }
    HistoryStore store(path, kRows);
    store_rows(store, kRows, 1, 40000);
    const auto rows = store.read(1);
    ASSERT_EQ(rows.size(), static_cast<std::size_t>(kRows));
    EXPECT_EQ(rows.back().bytes, meter_record(1, 40000 + kRows - 1));
}

// A reader holds its snapshot while the log fills the flash: no checkpoint
// can pass it. The writer stops short of the room the checkpoint will need,
// and once the reader is gone empties the log itself, at the very next
// batch. Whether that room is there must not hang on sizes: records of two
// sizes, a file that stays as large behind the reader and one that grows,
// and another file that takes a page more each time, so that the flash
// fills at every point of a commit's pages.
TEST(HistoryLog, AWriterThatFilledTheFlashBehindAReaderRecoversOnceItIsGone) {
    constexpr int kKeep = 100;
    constexpr std::int64_t kPage = 4096;
    for (const std::size_t size : {meter_record(1, 0).size(), std::size_t{768}}) {
        for (const int before : {kKeep, 10}) {
            for (std::int64_t ballast = 0; ballast < 16 * kPage; ballast += kPage) {
                const std::string at = std::to_string(size) + "-byte records, " +
                                       std::to_string(before) + " rows before the reader, " +
                                       std::to_string(ballast) + " bytes of another file";
                SmallFileSystem flash("512k");
                if (!flash.mounted()) GTEST_SKIP() << flash.why_not();
                {
                    const std::string other(static_cast<std::size_t>(ballast), 'x');
                    std::FILE* f = std::fopen(flash.path("other").c_str(), "w");
                    ASSERT_NE(f, nullptr);
                    std::fwrite(other.data(), 1, other.size(), f);
                    std::fclose(f);
                }
                const std::string path = flash.path("history.db");
                HistoryStore store(path, kKeep);
                ASSERT_NO_THROW(store_sized(store, before, size, 0)) << at;

                sqlite3* reader = nullptr;
                ASSERT_EQ(sqlite3_open_v2(path.c_str(), &reader, SQLITE_OPEN_READONLY, nullptr),
                          SQLITE_OK);
                ASSERT_EQ(sqlite3_exec(reader, "BEGIN; SELECT count(*) FROM history", nullptr,
                                       nullptr, nullptr),
                          SQLITE_OK);
                std::string refused;
                for (int stored = 0; refused.empty() && stored < 10000; ++stored) {
                    try {
                        store_sized(store, 1, size, static_cast<std::uint16_t>(before + stored));
                    } catch (const HistoryError& e) {
                        refused = e.what();
                    }
                }
                sqlite3_exec(reader, "COMMIT", nullptr, nullptr, nullptr);
                sqlite3_close(reader);
                ASSERT_FALSE(refused.empty()) << at << ": the flash never filled";
                EXPECT_NE(refused.find(path + "-wal"), std::string::npos)
                    << at << ": the refusal names the log a reader holds: " << refused;

                EXPECT_NO_THROW(store_sized(store, 1, size, 50000))
                    << at << ": the first batch after the reader left";
                EXPECT_NO_THROW(store_sized(store, 300, size, 50001)) << at;
                EXPECT_EQ(store.latest(1)->bytes, sized_record(size, 50300)) << at;
                if (HasFailure()) return;
            }
        }
    }
}

// `devhost history` into a pipe nobody reads (an open `| less`): devhost
// stores every cycle all the same, while the reader stalls and after it.
TEST(HistoryLog, AStalledReaderStopsNoRows) {
    SmallFileSystem flash("256k");
    if (!flash.mounted()) GTEST_SKIP() << flash.why_not();
    TempWorkDir work;
    ModbusTestServer server(ModbusTestServer::Transport::Tcp);
    load_meter(server, 1, 22012);
    const std::string db = flash.path("history.db");
    // A commit each cycle: the log grows fastest so.
    work.write("controller.json", R"({"plugin_dir": ")" YD2010_PLUGIN_DIR R"(", "history": ")" +
                                      db + R"(", "history_keep_rows": 100,
                   "history_commit_ms": 0, "devices": [)" +
                                      tcp_meter(7, server.port()) + "]}");
    const std::string base = devhost_output_base(work);
    ChildProcess devhost(devhost_argv({"run", work.path().string() + "/controller.json"}),
                         base + ".out", base + ".err");
    // Each look its own short read; 0 before devhost has made the file.
    const auto newest = [&]() -> std::int64_t {
        try {
            return SqliteFile(db).number("SELECT coalesce(max(seq), 0) FROM history");
        } catch (const std::exception&) {
            return 0;
        }
    };
    const auto wait_for_rows = [&](std::int64_t rows) {
        const auto end = std::chrono::steady_clock::now() + 10s;
        while (newest() < rows && std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(20ms);
        }
        return newest();
    };
    ASSERT_GE(wait_for_rows(40), 40) << devhost.err();

    // The smallest pipe: a few records fill it.
    const std::string fifo = work.path().string() + "/stalled";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const int stalled = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(stalled, 0);
    const int capacity = ::fcntl(stalled, F_SETPIPE_SZ, 4096);
    ASSERT_GT(capacity, 0);
    auto reader = std::make_unique<ChildProcess>(
        devhost_argv({"history", db, "--plugin-dir", YD2010_PLUGIN_DIR}), fifo, base + ".reader");
    const auto full_by = std::chrono::steady_clock::now() + 10s;
    int waiting = 0;
    while ((::ioctl(stalled, FIONREAD, &waiting) != 0 || waiting < capacity) &&
           std::chrono::steady_clock::now() < full_by) {
        std::this_thread::sleep_for(10ms);
    }
    ASSERT_EQ(waiting, capacity) << "the reader never filled its pipe: " << reader->err();

    // Long enough for the log of a commit per cycle to fill the flash.
    const std::int64_t at_stall = newest();
    std::this_thread::sleep_for(1500ms);
    const std::int64_t late_in_stall = newest();
    std::this_thread::sleep_for(500ms);
    const std::int64_t end_of_stall = newest();
    EXPECT_GT(late_in_stall, at_stall + 20) << "stored while the reader stalled";
    EXPECT_GT(end_of_stall, late_in_stall) << "still stored at the end of the stall";
    ::close(stalled);
    reader.reset();
    EXPECT_GE(wait_for_rows(end_of_stall + 20), end_of_stall + 20) << "stored after it";
    EXPECT_EQ(devhost.err().find("not stored"), std::string::npos) << devhost.err();
}

}  // namespace
