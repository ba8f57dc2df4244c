// The history on a controller's small flash: the write-ahead log beside the
// file stays within a few pages however many rows go through, so that a file
// system of the size README names holds the rows it says, across a restart.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "devhost/history/history_store.h"
#include "tests/support/history_records.h"
#include "tests/support/small_file_system.h"
#include "tests/support/temp_work_dir.h"

namespace {

using devhost::HistoryStore;
using devhost::NewRecord;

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

// README: the log stays within 160 KB over 20000 rows.
constexpr std::int64_t kLogBound = 160 * 1024;

TEST(HistoryLog, StaysWithinAFewPagesHoweverManyRowsGoThrough) {
    TempWorkDir work;
    for (const int group : {1, 64}) {
        const std::string path = work.path().string() + "/history-" + std::to_string(group) + ".db";
        HistoryStore store(path, 10000);
        EXPECT_LE(store_rows(store, 20000, group), kLogBound) << "groups of " << group;
    }
}

// README: "a 1 MiB file system holds 4500 rows of one meter".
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

}  // namespace
