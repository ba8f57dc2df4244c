// Messages on their way to the broker. They wait in an SQLite file, so that
// neither a broker that is away nor a restart of devhost loses them, until
// the broker has acknowledged them (see OutboxSender).
//
// Every message gets a sequence number that is never given out again, even
// after the newest row is removed (AUTOINCREMENT): the sender walks the
// rows by that number, and a reused one would be skipped. The file is held
// in exclusive locking mode, so two processes never send from one outbox.
// WAL with synchronous=NORMAL: a committed message survives a crash of the
// process; a power cut may take the last few.
//
// On a small flash the outbox keeps within what the file system holds: the
// log is checkpointed every few pages and cut back, a delivered message's
// pages go back to the file system, and when the file system has too little
// room left for the outbox to grow, a new message takes the pages of the
// oldest ones, which are dropped and counted as those past max_rows are.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace devhost {

class OutboxError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct OutboxMessage {
    std::string topic;
    std::string payload;
    int qos = 1;
    bool retain = false;
    // Not empty: the message replaces any waiting one with the same key, so
    // that only the latest state (a retained snapshot, say) waits.
    std::string collapse_key;
};

struct OutboxRow {
    std::int64_t seq = 0;
    OutboxMessage message;
};

// Safe to use from several threads.
class Outbox {
public:
    // Opens or creates the file; throws OutboxError naming it.
    Outbox(const std::string& path, std::size_t max_rows);
    ~Outbox();
    Outbox(const Outbox&) = delete;
    Outbox& operator=(const Outbox&) = delete;

    // Appends the message after dropping what it replaces. When the outbox
    // then holds more than max_rows, or its file system has no room for it
    // to grow, the oldest go; returns how many. Throws OutboxError when even
    // an empty outbox has no room for the message: it is then not stored.
    // `now`: when it was pushed, for oldest_age().
    std::size_t push(const OutboxMessage& message,
                     std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());
    // Up to `limit` rows with a sequence number above `seq`, oldest first.
    std::vector<OutboxRow> after(std::int64_t seq, std::size_t limit);
    // A message that cannot be taken out of the file now (a full file
    // system) is no longer handed out or counted, and goes with the next
    // write that succeeds; the OutboxError tells why.
    void remove(std::int64_t seq);

    // Messages waiting to be sent.
    std::size_t size();
    // Messages ever dropped from this file to keep it bounded.
    std::uint64_t dropped_total();
    struct Drops {
        std::uint64_t total = 0;     // dropped_total()
        std::uint64_t for_room = 0;  // of those, this run's to make room on the file system
    };
    Drops drops();
    // Whether the file system had too little room for the outbox to grow at
    // the open or the last push: new messages then take the place of the
    // oldest.
    bool full();
    // How long the oldest message has waited at `now`; zero when none waits.
    // The file keeps no times: a message left by an earlier run counts from
    // when this one opened the file.
    std::chrono::steady_clock::duration oldest_age(
        std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());
    const std::string& path() const { return path_; }

private:
    void check_layout();
    void exec(const char* sql);
    void step_done(sqlite3_stmt* statement);
    [[noreturn]] void fail(const std::string& what);
    sqlite3_stmt* prepare(const char* sql);
    void thin_marks();
    void convert_to_incremental_vacuum();
    std::size_t write(const OutboxMessage& message, bool make_room);
    std::size_t drop_oldest(std::size_t count);
    std::int64_t pragma_value(sqlite3_stmt* statement);
    bool short_of_room(std::int64_t spare);
    void remove_overdue();
    void reclaim();

    std::string path_;
    std::size_t max_rows_;
    std::mutex mutex_;
    sqlite3* db_ = nullptr;
    sqlite3_stmt* begin_ = nullptr;
    sqlite3_stmt* commit_ = nullptr;
    sqlite3_stmt* rollback_ = nullptr;
    sqlite3_stmt* insert_ = nullptr;
    sqlite3_stmt* collapse_ = nullptr;
    sqlite3_stmt* drop_oldest_ = nullptr;
    sqlite3_stmt* count_dropped_ = nullptr;
    sqlite3_stmt* select_after_ = nullptr;
    sqlite3_stmt* remove_ = nullptr;
    sqlite3_stmt* count_ = nullptr;
    sqlite3_stmt* read_dropped_ = nullptr;
    sqlite3_stmt* free_pages_ = nullptr;
    sqlite3_stmt* page_count_ = nullptr;
    sqlite3_stmt* exists_ = nullptr;
    std::size_t rows_ = 0;  // in the file, overdue_ ones included
    std::uint64_t dropped_ = 0;
    std::uint64_t dropped_for_room_ = 0;
    std::int64_t page_size_ = 4096;
    bool full_ = false;
    bool failed_for_room_ = false;  // the last fail()'s cause: a full file system
    // Acknowledged, but their removal failed: out of size() and after(),
    // taken out with the next write.
    std::set<std::int64_t> overdue_;
    // When the messages from a sequence number on were pushed, one mark a
    // second at most, oldest first: the oldest waiting message's time is
    // that of the last mark at or below its number.
    struct Mark {
        std::int64_t seq;
        std::chrono::steady_clock::time_point at;
    };
    std::deque<Mark> marks_;
    sqlite3_stmt* first_seq_ = nullptr;
};

}  // namespace devhost
