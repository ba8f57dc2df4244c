#include "devhost/mqtt/outbox.h"

#include <sqlite3.h>

#include <algorithm>

#include "devhost/history/sqlite_look.h"
#include "devhost/history/sqlite_schema.h"
#include "devhost/history/sqlite_statement.h"
#include "devhost/settings/regular_file.h"

namespace devhost {

namespace {

// A mark a second: a day of a message that never goes is some 86,400
// marks; past this many every other one goes, and the age of a message
// between two marks is then at most the gap older than it is.
constexpr std::size_t kMaxMarks = 4096;

constexpr const char* kSchema = R"(
CREATE TABLE IF NOT EXISTS outbox(
  seq INTEGER PRIMARY KEY AUTOINCREMENT,
  topic TEXT NOT NULL,
  payload BLOB NOT NULL,
  qos INTEGER NOT NULL,
  retain INTEGER NOT NULL,
  collapse_key TEXT);
CREATE INDEX IF NOT EXISTS outbox_by_key ON outbox(collapse_key) WHERE collapse_key IS NOT NULL;
CREATE TABLE IF NOT EXISTS outbox_counters(name TEXT PRIMARY KEY, value INTEGER NOT NULL);
INSERT OR IGNORE INTO outbox_counters(name, value) VALUES('dropped', 0);
)";

}  // namespace

Outbox::Outbox(const std::string& path, std::size_t max_rows) : path_(path), max_rows_(max_rows) {
    const std::string unusable = not_a_regular_file(path);
    if (!unusable.empty()) throw OutboxError(path + ": " + unusable);
    if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
        SQLITE_OK) {
        const std::string why = db_ != nullptr ? sqlite3_errmsg(db_) : "out of memory";
        sqlite3_close(db_);
        db_ = nullptr;
        throw OutboxError("cannot open " + path + ": " + why);
    }
    try {
        // Exclusive before WAL: the lock is then held from the first write to
        // the close, and WAL needs no shared memory beside the file.
        exec("PRAGMA locking_mode=EXCLUSIVE");
        // Looked at before this connection reads a byte: another program's
        // file stays exactly as it was, and so do the logs beside it.
        check_layout();
        exec("PRAGMA journal_mode=WAL");
        exec("PRAGMA synchronous=NORMAL");
        exec("BEGIN IMMEDIATE");
        exec(kSchema);
        exec("COMMIT");
        begin_ = prepare("BEGIN IMMEDIATE");
        commit_ = prepare("COMMIT");
        rollback_ = prepare("ROLLBACK");
        insert_ = prepare(
            "INSERT INTO outbox(topic, payload, qos, retain, collapse_key) VALUES(?1, ?2, ?3, ?4, "
            "?5)");
        collapse_ = prepare("DELETE FROM outbox WHERE collapse_key = ?1");
        drop_oldest_ = prepare(
            "DELETE FROM outbox WHERE seq IN (SELECT seq FROM outbox ORDER BY seq LIMIT ?1)");
        count_dropped_ =
            prepare("UPDATE outbox_counters SET value = value + ?1 WHERE name = 'dropped'");
        select_after_ = prepare(
            "SELECT seq, topic, payload, qos, retain, collapse_key FROM outbox WHERE seq > ?1 "
            "ORDER BY seq LIMIT ?2");
        remove_ = prepare("DELETE FROM outbox WHERE seq = ?1");
        count_ = prepare("SELECT COUNT(*) FROM outbox");
        read_dropped_ = prepare("SELECT value FROM outbox_counters WHERE name = 'dropped'");
        first_seq_ = prepare("SELECT seq FROM outbox ORDER BY seq LIMIT 1");
        {
            StatementInUse r(count_);
            if (sqlite3_step(count_) != SQLITE_ROW) fail("cannot count its messages");
            rows_ = static_cast<std::size_t>(sqlite3_column_int64(count_, 0));
        }
        {
            StatementInUse r(read_dropped_);
            if (sqlite3_step(read_dropped_) != SQLITE_ROW) fail("cannot read its counters");
            dropped_ = static_cast<std::uint64_t>(sqlite3_column_int64(read_dropped_, 0));
        }
        if (rows_ > 0) marks_.push_back({0, std::chrono::steady_clock::now()});
    } catch (...) {
        for (sqlite3_stmt* s :
             {begin_, commit_, rollback_, insert_, collapse_, drop_oldest_, count_dropped_,
              select_after_, remove_, count_, read_dropped_, first_seq_}) {
            sqlite3_finalize(s);
        }
        sqlite3_close(db_);
        db_ = nullptr;
        throw;
    }
}

Outbox::~Outbox() {
    for (sqlite3_stmt* s :
         {begin_, commit_, rollback_, insert_, collapse_, drop_oldest_, count_dropped_,
          select_after_, remove_, count_, read_dropped_, first_seq_}) {
        sqlite3_finalize(s);
    }
    sqlite3_close(db_);
}

void Outbox::fail(const std::string& what) {
    const int code = sqlite3_errcode(db_);
    if (code == SQLITE_BUSY || code == SQLITE_LOCKED) {
        throw OutboxError(path_ + ": " + what + ": the file is in use by another process");
    }
    throw OutboxError(path_ + ": " + what + ": " + sqlite3_errmsg(db_));
}

// The schema's constant text, one statement after the other.
void Outbox::exec(const char* sql) {
    const char* rest = sql;
    while (rest != nullptr && *rest != '\0') {
        sqlite3_stmt* s = nullptr;
        const char* tail = nullptr;
        if (sqlite3_prepare_v2(db_, rest, -1, &s, &tail) != SQLITE_OK) fail("cannot set it up");
        if (s != nullptr) {
            int rc;
            while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
            }
            sqlite3_finalize(s);
            if (rc != SQLITE_DONE) fail("cannot set it up");
        }
        rest = tail;
    }
}

void Outbox::check_layout() {
    if (holds_nothing(path_)) return;
    // Through a connection of its own that cannot write: this one would
    // apply a log left beside another program's file as it read it.
    std::string why;
    const SqliteConnection look = open_untouched(path_, 0, why);
    if (!look) throw OutboxError("cannot open " + path_ + ": " + why);
    const auto entries = schema_entries(look.get());
    if (!entries) {
        const int code = sqlite3_extended_errcode(look.get());
        if (code == SQLITE_READONLY_ROLLBACK) {
            throw OutboxError(path_ + ": a rollback journal beside it (" + path_ +
                              "-journal) holds a transaction its program left unfinished; "
                              "devhost plays back no journal of a file it does not know as its "
                              "own: open the file with that program (or sqlite3) first; not "
                              "touched");
        }
        if ((code & 0xff) == SQLITE_BUSY || (code & 0xff) == SQLITE_LOCKED) {
            throw OutboxError(path_ +
                              ": cannot read its layout: the file is in use by another "
                              "process");
        }
        throw OutboxError(path_ + ": cannot read its layout: " + sqlite3_errmsg(look.get()));
    }
    if (entries->empty()) return;
    const std::string difference =
        layout_difference(look.get(), *entries, {"outbox", "outbox_counters"}, {"sqlite_sequence"},
                          "outbox", {"seq", "topic", "payload", "qos", "retain", "collapse_key"});
    if (!difference.empty()) {
        throw OutboxError(path_ + ": is an SQLite file of something else (" + difference +
                          ", not a devhost outbox); not touched");
    }
}

sqlite3_stmt* Outbox::prepare(const char* sql) {
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db_, sql, -1, &s, nullptr) != SQLITE_OK) fail("cannot set it up");
    return s;
}

void Outbox::step_done(sqlite3_stmt* s) {
    if (sqlite3_step(s) != SQLITE_DONE) fail("cannot write it");
}

std::size_t Outbox::push(const OutboxMessage& m, std::chrono::steady_clock::time_point now) {
    std::lock_guard<std::mutex> lock(mutex_);
    {
        StatementInUse r(begin_);
        step_done(begin_);
    }
    const std::size_t rows_before = rows_;
    try {
        if (!m.collapse_key.empty()) {
            StatementInUse r(collapse_);
            sqlite3_bind_text(collapse_, 1, m.collapse_key.data(),
                              static_cast<int>(m.collapse_key.size()), SQLITE_TRANSIENT);
            step_done(collapse_);
            rows_ -= static_cast<std::size_t>(sqlite3_changes(db_));
        }
        {
            StatementInUse r(insert_);
            sqlite3_bind_text(insert_, 1, m.topic.data(), static_cast<int>(m.topic.size()),
                              SQLITE_TRANSIENT);
            sqlite3_bind_blob(insert_, 2, m.payload.data(), static_cast<int>(m.payload.size()),
                              SQLITE_TRANSIENT);
            sqlite3_bind_int(insert_, 3, m.qos);
            sqlite3_bind_int(insert_, 4, m.retain ? 1 : 0);
            if (m.collapse_key.empty()) {
                sqlite3_bind_null(insert_, 5);
            } else {
                sqlite3_bind_text(insert_, 5, m.collapse_key.data(),
                                  static_cast<int>(m.collapse_key.size()), SQLITE_TRANSIENT);
            }
            step_done(insert_);
            ++rows_;
        }
        const std::int64_t seq = sqlite3_last_insert_rowid(db_);
        std::size_t dropped = 0;
        if (rows_ > max_rows_) {
            {
                StatementInUse r(drop_oldest_);
                sqlite3_bind_int64(drop_oldest_, 1, static_cast<sqlite3_int64>(rows_ - max_rows_));
                step_done(drop_oldest_);
                dropped = static_cast<std::size_t>(sqlite3_changes(db_));
            }
            StatementInUse r(count_dropped_);
            sqlite3_bind_int64(count_dropped_, 1, static_cast<sqlite3_int64>(dropped));
            step_done(count_dropped_);
        }
        {
            StatementInUse r(commit_);
            step_done(commit_);
        }
        rows_ -= dropped;
        dropped_ += dropped;
        if (marks_.empty() || now - marks_.back().at >= std::chrono::seconds(1)) {
            marks_.push_back({seq, now});
            if (marks_.size() > kMaxMarks) thin_marks();
        }
        return dropped;
    } catch (...) {
        StatementInUse r(rollback_);
        sqlite3_step(rollback_);
        rows_ = rows_before;
        throw;
    }
}

std::vector<OutboxRow> Outbox::after(std::int64_t seq, std::size_t limit) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<OutboxRow> rows;
    StatementInUse r(select_after_);
    sqlite3_bind_int64(select_after_, 1, seq);
    sqlite3_bind_int64(select_after_, 2, static_cast<sqlite3_int64>(limit));
    int rc;
    while ((rc = sqlite3_step(select_after_)) == SQLITE_ROW) {
        OutboxRow row;
        row.seq = sqlite3_column_int64(select_after_, 0);
        const auto* topic = sqlite3_column_text(select_after_, 1);
        if (topic != nullptr) {
            row.message.topic.assign(
                reinterpret_cast<const char*>(topic),
                static_cast<std::size_t>(sqlite3_column_bytes(select_after_, 1)));
        }
        const void* payload = sqlite3_column_blob(select_after_, 2);
        if (payload != nullptr) {
            row.message.payload.assign(
                static_cast<const char*>(payload),
                static_cast<std::size_t>(sqlite3_column_bytes(select_after_, 2)));
        }
        row.message.qos = sqlite3_column_int(select_after_, 3);
        row.message.retain = sqlite3_column_int(select_after_, 4) != 0;
        const auto* key = sqlite3_column_text(select_after_, 5);
        if (key != nullptr) row.message.collapse_key = reinterpret_cast<const char*>(key);
        rows.push_back(std::move(row));
    }
    if (rc != SQLITE_DONE) fail("cannot read it");
    return rows;
}

void Outbox::remove(std::int64_t seq) {
    std::lock_guard<std::mutex> lock(mutex_);
    StatementInUse r(remove_);
    sqlite3_bind_int64(remove_, 1, seq);
    step_done(remove_);
    rows_ -= static_cast<std::size_t>(sqlite3_changes(db_));
}

std::size_t Outbox::size() {
    std::lock_guard<std::mutex> lock(mutex_);
    return rows_;
}

std::uint64_t Outbox::dropped_total() {
    std::lock_guard<std::mutex> lock(mutex_);
    return dropped_;
}

void Outbox::thin_marks() {
    std::deque<Mark> kept;
    for (std::size_t i = 0; i < marks_.size(); ++i) {
        if (i % 2 == 0) kept.push_back(marks_[i]);
    }
    marks_.swap(kept);
}

std::chrono::steady_clock::duration Outbox::oldest_age(std::chrono::steady_clock::time_point now) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (rows_ == 0) {
        marks_.clear();
        return {};
    }
    std::int64_t first = 0;
    {
        StatementInUse r(first_seq_);
        if (sqlite3_step(first_seq_) != SQLITE_ROW) fail("cannot read it");
        first = sqlite3_column_int64(first_seq_, 0);
    }
    while (marks_.size() > 1 && marks_[1].seq <= first) marks_.pop_front();
    if (marks_.empty()) return {};
    return std::max(now - marks_.front().at, std::chrono::steady_clock::duration::zero());
}

}  // namespace devhost
