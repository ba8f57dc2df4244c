// The outbox on its own: order, replacement by key, the bound and its drop
// count, the oldest message's age, and what a second process and a
// reopened file see.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <string>
#include <vector>

#include <sqlite3.h>

#include "devhost/mqtt/outbox.h"
#include "tests/support/child_process.h"
#include "tests/support/left_sqlite_log.h"
#include "tests/support/temp_work_dir.h"

namespace {

using devhost::Outbox;
using devhost::OutboxMessage;

// Works an Outbox against real SQLite files, each test in a temporary directory of its own. push()
// adds a message at the end, after() reads those behind a given number without taking them out,
// and remove() takes one out by its number, so the numbers in the rows link reading to removal.
// Several tests close the outbox and open the file again to see what lasts; the inner blocks are
// there for that, since an open Outbox keeps its file to itself. The last tests give the
// constructor files it must refuse with an OutboxError.
OutboxMessage message(const std::string& topic, const std::string& payload,
                      const std::string& key = "") {
    OutboxMessage m;
    m.topic = topic;
    m.payload = payload;
    m.collapse_key = key;
    return m;
}

// Reads from the start in order and changes nothing; it stops at 1000 messages, so a test that
// stores more must call after() itself.
std::vector<std::string> payloads(Outbox& box) {
    std::vector<std::string> out;
    for (const auto& row : box.after(0, 1000)) out.push_back(row.message.payload);
    return out;
}

class OutboxTest : public ::testing::Test {
protected:
    // The path is the same at each call, so a second Outbox in a test opens what the first one
    // left.
    std::string file() const { return (work.path() / "outbox.sqlite").string(); }
    TempWorkDir work;
};

TEST_F(OutboxTest, KeepsMessagesInOrderAcrossAReopenUntilRemoved) {
    std::int64_t first = 0;
    {
        Outbox box(file(), 100);
        // The length 5 is needed: without it the string would end at the NUL after the a. The NUL
        // and both quotes must come back unchanged, so a payload is stored by its length and not
        // as text inside a statement.
        OutboxMessage m = message("p/1/alarm", std::string("a\0b'\"", 5));
        m.qos = 2;
        m.retain = true;
        box.push(m);
        // An empty payload is a message like the others and must not vanish or come back as an
        // error.
        box.push(message("p/1/report", ""));
        box.push(message("p/1/report", "3"));
        const auto rows = box.after(0, 10);
        ASSERT_EQ(rows.size(), 3u);
        first = rows[0].seq;
        EXPECT_EQ(rows[0].message.topic, "p/1/alarm");
        EXPECT_EQ(rows[0].message.payload, std::string("a\0b'\"", 5));
        EXPECT_EQ(rows[0].message.qos, 2);
        EXPECT_TRUE(rows[0].message.retain);
        EXPECT_EQ(rows[1].message.payload, "");
        EXPECT_FALSE(rows[1].message.retain);
        EXPECT_LT(rows[0].seq, rows[1].seq);
        // after() leaves out the row whose number it is given, so a reader can pass the last
        // number it has seen; here only the third row follows.
        EXPECT_EQ(box.after(rows[1].seq, 10).size(), 1u);
        EXPECT_EQ(box.after(0, 2).size(), 2u);
        box.remove(rows[2].seq);
    }
    Outbox again(file(), 100);
    EXPECT_EQ(again.size(), 2u);
    EXPECT_EQ(payloads(again), (std::vector<std::string>{std::string("a\0b'\"", 5), ""}));
    // A removed newest row's number is never handed out again, or a sender
    // walking the rows past it would skip the new one.
    const auto last = again.after(0, 10).back().seq;
    again.push(message("p/1/report", "4"));
    // last + 1 was the number of the removed \"3\", so the new row must lie beyond it.
    EXPECT_GT(again.after(last, 10).at(0).seq, last + 1);
    EXPECT_EQ(again.after(0, 10).front().seq, first);
}

TEST_F(OutboxTest, ANewerMessageWithTheSameKeyReplacesTheWaitingOneAtTheEnd) {
    Outbox box(file(), 100);
    box.push(message("p/1/snapshot", "s1", "snapshot/1"));
    box.push(message("p/1/alarm", "a1"));
    box.push(message("p/2/snapshot", "t1", "snapshot/2"));
    // s2 takes the place of s1, and s3 that of s2, but each under a new number, so the survivor
    // stands behind t1. The alarm has no key and is left alone, as is the other device's snapshot:
    // five pushes, three messages.
    box.push(message("p/1/snapshot", "s2", "snapshot/1"));
    box.push(message("p/1/snapshot", "s3", "snapshot/1"));
    EXPECT_EQ(payloads(box), (std::vector<std::string>{"a1", "t1", "s3"}));
    EXPECT_EQ(box.size(), 3u);
    EXPECT_EQ(box.dropped_total(), 0u) << "a replaced message is not a dropped one";
}

TEST_F(OutboxTest, WhenFullTheOldestGoAndTheCountLastsAcrossAReopen) {
    {
        Outbox box(file(), 10);
        std::size_t dropped = 0;
        // push() returns how many old messages it dropped to make room: 0 for the first ten, then
        // 1 for each of 11 to 25, which makes 15 and leaves 16 to 25.
        for (int i = 1; i <= 25; ++i) dropped += box.push(message("p/1/report", std::to_string(i)));
        EXPECT_EQ(dropped, 15u);
        EXPECT_EQ(box.size(), 10u);
        EXPECT_EQ(box.dropped_total(), 15u);
        EXPECT_EQ(payloads(box).front(), "16");
        EXPECT_EQ(payloads(box).back(), "25");
    }
    // The bound comes from the opener and not from the file: with 12 the ten stored messages leave
    // room, so the next push drops none.
    Outbox again(file(), 12);
    EXPECT_EQ(again.dropped_total(), 15u);
    EXPECT_EQ(again.push(message("p/1/report", "26")), 0u);
    EXPECT_EQ(again.size(), 11u);
}

TEST_F(OutboxTest, TheOldestWaitingMessageTellsHowLongItHasWaited) {
    using namespace std::chrono_literals;
    // push() and oldest_age() take the time from the caller, so hours can pass here without
    // waiting.
    const auto t0 = std::chrono::steady_clock::now();
    {
        Outbox box(file(), 10000);
        EXPECT_EQ(box.oldest_age(t0), 0s) << "none waits";
        box.push(message("p/1/alarm", "a1"), t0);
        box.push(message("p/1/alarm", "a2"), t0 + 10s);
        box.push(message("p/1/snapshot", "s1", "snapshot/1"), t0 + 20s);
        EXPECT_EQ(box.oldest_age(t0 + 30s), 30s);
        const auto rows = box.after(0, 10);
        box.remove(rows[0].seq);
        // a2, pushed at t0 + 10 s, is now the oldest.
        EXPECT_EQ(box.oldest_age(t0 + 30s), 20s);
        box.remove(rows[1].seq);
        EXPECT_EQ(box.oldest_age(t0 + 30s), 10s);
        // The replacement waits from its own push.
        box.push(message("p/1/snapshot", "s2", "snapshot/1"), t0 + 28s);
        // s1 had waited since t0 + 20 s, but its replacement came at t0 + 28 s, so the age is 2
        // seconds and not 10.
        EXPECT_EQ(box.oldest_age(t0 + 30s), 2s);
        box.remove(box.after(0, 10).at(0).seq);
        EXPECT_EQ(box.oldest_age(t0 + 30s), 0s);

        // Long after the marks were thinned out, an age is at most a few
        // seconds more than the message's own.
        for (int i = 0; i < 5000; ++i) {
            box.push(message("p/1/report", std::to_string(i)), t0 + 100s + i * 1s);
        }
        const auto waiting = box.after(0, 5000);
        // One message came each second from t0 + 100 s. With the first 3000 gone, the oldest is
        // number 3000, pushed at t0 + 3100 s, so at t0 + 5100 s its exact age is 2000 seconds; the
        // reported one may be above that but not below.
        for (std::size_t i = 0; i < 3000; ++i) box.remove(waiting[i].seq);
        const auto age = box.oldest_age(t0 + 5100s);
        EXPECT_GE(age, 2000s);
        EXPECT_LE(age, 2004s);
    }
    // The file keeps no times: what waits from an earlier run counts from
    // the open.
    const auto before = std::chrono::steady_clock::now();
    Outbox again(file(), 10000);
    // The open happened somewhere between the two readings of the clock, so the age is 3 seconds
    // plus at most the time between them.
    const auto after = std::chrono::steady_clock::now();
    EXPECT_GE(again.oldest_age(after + 3s), 3s);
    EXPECT_LE(again.oldest_age(after + 3s), 3s + (after - before));
}

TEST_F(OutboxTest, ASecondOpenerOfTheFileIsTurnedAway) {
    Outbox box(file(), 10);
    box.push(message("p/1/report", "1"));
    try {
        // Both outboxes are in one process here, so the lock must also hold between two openers of
        // the same process.
        Outbox other(file(), 10);
        ADD_FAILURE() << "two outboxes on one file";
    } catch (const devhost::OutboxError& e) {
        EXPECT_NE(std::string(e.what()).find(file()), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find("in use by another process"), std::string::npos)
            << e.what();
    }
    EXPECT_EQ(box.size(), 1u);
    // The refused opener must not have loosened the first one's hold or harmed its connection: it
    // still writes and reads.
    box.push(message("p/1/report", "2"));
    EXPECT_EQ(payloads(box), (std::vector<std::string>{"1", "2"}));
}

// Another program's SQLite file: refused before a byte of it changes.
TEST_F(OutboxTest, AnotherProgramsFileIsRefusedAsItIs) {
    // Each case gives the statements that make the foreign file and the part of the error that
    // must say what was found in it.
    const struct {
        const char* what;
        const char* sql;
        const char* message;
    } cases[] = {
        {"other tables", "CREATE TABLE readings (x INTEGER)", "a table readings"},
        {"only a view", "CREATE VIEW readings AS SELECT 1 AS x", "a view readings"},
        {"a table of our name, other columns", "CREATE TABLE outbox (x INTEGER)",
         "no table outbox_counters"},
        {"our tables, other columns",
         "CREATE TABLE outbox (x INTEGER); CREATE TABLE outbox_counters (name TEXT, value INTEGER)",
         "table outbox without the columns seq, topic"},
    };
    // With a log its program left beside it as well: the log is not applied,
    // neither by the look at the file nor by the refusal.
    for (const auto& c : cases) {
        // Four files with three kinds of log make twelve attempts, each on a path of its own
        // because the log's number is part of the name.
        for (const LeftLog log : {LeftLog::None, LeftLog::Wal, LeftLog::HotJournal}) {
            const std::string path =
                (work.path() /
                 (std::string(c.what) + std::to_string(static_cast<int>(log)) + ".sqlite"))
                    .string();
            make_sqlite_file(path, c.sql, log);
            // Taken before the attempt, as SQLite itself may write to a file when it opens one
            // with a log beside it.
            const auto before = sqlite_file_bytes(path);
            try {
                Outbox box(path, 10);
                ADD_FAILURE() << "opened " << c.what << " with " << left_log_name(log);
            } catch (const devhost::OutboxError& e) {
                const std::string message = e.what();
                const bool journal = log == LeftLog::HotJournal;
                // Searching backwards from position 0 can match only at the very start, so the
                // error must begin with the path and this reason.
                EXPECT_EQ(message.rfind(path + (journal ? ": a rollback journal beside it"
                                                        : ": is an SQLite file of something else"),
                                        0),
                          0u)
                    << message;
                // With a rollback journal the error names the journal alone, so what the tables
                // are is not asked for.
                if (!journal) {
                    EXPECT_NE(message.find(c.message), std::string::npos) << message;
                }
            }
            EXPECT_EQ(sqlite_file_bytes(path), before) << c.what << ", " << left_log_name(log);
        }
    }
}

// Files of earlier devhosts kept the pages of every message they ever
// held; one that holds none is rewritten at the open to give them back.
TEST_F(OutboxTest, AnEarlierDevhostsFileGivesTheDeliveredMessagesPagesBackToo) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file().c_str(), &db), SQLITE_OK);
    // SQLite by default keeps the pages of deleted rows in the file for later use, and a file made
    // like this would not shrink when its messages go.
    ASSERT_EQ(sqlite3_exec(db, R"(PRAGMA journal_mode=WAL;
        CREATE TABLE outbox(seq INTEGER PRIMARY KEY AUTOINCREMENT, topic TEXT NOT NULL,
          payload BLOB NOT NULL, qos INTEGER NOT NULL, retain INTEGER NOT NULL, collapse_key TEXT);
        CREATE INDEX outbox_by_key ON outbox(collapse_key) WHERE collapse_key IS NOT NULL;
        CREATE TABLE outbox_counters(name TEXT PRIMARY KEY, value INTEGER NOT NULL);
        INSERT INTO outbox_counters(name, value) VALUES('dropped', 7);)",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    // Closed first, because the Outbox needs the file to itself.
    sqlite3_close(db);
    Outbox box(file(), 10000);
    // The count of 7 written by hand must survive the rewriting at the open.
    EXPECT_EQ(box.dropped_total(), 7u);
    // About 500 kB of payload, far above the 64 KiB allowed below, so the test passes only if the
    // pages are given back while the box is still open.
    for (int i = 0; i < 500; ++i) box.push(message("p/1/report", std::string(1000, 'r')));
    for (const auto& row : box.after(0, 1000)) box.remove(row.seq);
    struct stat s {};
    ASSERT_EQ(::stat(file().c_str(), &s), 0);
    EXPECT_LE(s.st_size, 64 * 1024);
}

// SQLite would wait on a FIFO for a writer, and the start with it.
TEST_F(OutboxTest, AFifoInItsPlaceIsRefusedAtOnce) {
    ASSERT_EQ(::mkfifo(file().c_str(), 0600), 0);
    try {
        Outbox box(file(), 10);
        ADD_FAILURE() << "opened a FIFO";
    } catch (const devhost::OutboxError& e) {
        // The whole text is compared, and reaching this line at all shows that the constructor did
        // not wait for a writer.
        EXPECT_EQ(std::string(e.what()), file() + ": is a FIFO, not a regular file");
    }
}

TEST_F(OutboxTest, AFileThatIsNoDatabaseIsNamedInTheError) {
    // SQLite reads a file's header only when it first needs it, so this shows up after the open
    // call itself has succeeded.
    work.write("outbox.sqlite", "this is not an SQLite database, it only has its name");
    try {
        Outbox box(file(), 10);
        ADD_FAILURE() << "opened";
    } catch (const devhost::OutboxError& e) {
        EXPECT_NE(std::string(e.what()).find(file()), std::string::npos) << e.what();
    }
    try {
        // The outbox does not make missing directories; the error must still carry the path, so
        // that whoever set it can find the mistake.
        Outbox box((work.path() / "no/such/dir/outbox.sqlite").string(), 10);
        ADD_FAILURE() << "opened";
    } catch (const devhost::OutboxError& e) {
        EXPECT_NE(std::string(e.what()).find("no/such/dir/outbox.sqlite"), std::string::npos)
            << e.what();
    }
}

}  // namespace
