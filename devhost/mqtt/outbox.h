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
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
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
    // then holds more than max_rows, the oldest go; returns how many.
    // `now`: when it was pushed, for oldest_age().
    std::size_t push(const OutboxMessage& message,
                     std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());
    // Up to `limit` rows with a sequence number above `seq`, oldest first.
    std::vector<OutboxRow> after(std::int64_t seq, std::size_t limit);
    void remove(std::int64_t seq);

    std::size_t size();
    // Messages ever dropped from this file to keep it bounded.
    std::uint64_t dropped_total();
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
    std::size_t rows_ = 0;
    std::uint64_t dropped_ = 0;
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
