#include "devhost/mqtt/outbox.h"

#include <sqlite3.h>

#include <algorithm>
#include <memory>

#include "devhost/history/file_room.h"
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

// The log lies on the outbox's own flash. SQLite checkpoints it at 1000
// pages, 4 MB, more than a small controller's flash holds; a file system
// filled with log cannot take the checkpoint that would empty it, and the
// outbox stops for good. Checkpointed at 16 pages and cut back to what 16
// pages and one write's take, the log's space is allocated once and reused,
// and a write on a full file system still finds its room in it.
constexpr int kCheckpointPages = 16;
constexpr std::int64_t kLogBytes = 160 * 1024;
// Beside the log's own room: what the pages of one write, and those of the
// log not yet in the file, add to the file at the next checkpoint. With less
// free than that the outbox no longer grows.
constexpr std::int64_t kSpareBytes = 64 * 1024;
// Freed pages go back to the file system once there are this many: a few
// at a time, so that giving them back stays one small write.
constexpr std::int64_t kReclaimPages = 8;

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
        // Before the first table of a new file: it gives the pages of
        // delivered messages back to the file system (reclaim()). Not asked
        // of a file that exists: asking writes, and its flash may be full.
        {
            const std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> pages(
                prepare("PRAGMA page_count"), sqlite3_finalize);
            if (pragma_value(pages.get()) == 0) exec("PRAGMA auto_vacuum=INCREMENTAL");
        }
        exec("PRAGMA journal_mode=WAL");
        exec("PRAGMA synchronous=NORMAL");
        exec(("PRAGMA wal_autocheckpoint=" + std::to_string(kCheckpointPages)).c_str());
        exec(("PRAGMA journal_size_limit=" + std::to_string(kLogBytes)).c_str());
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
        first_seq_ = prepare("SELECT seq FROM outbox ORDER BY seq");
        free_pages_ = prepare("PRAGMA freelist_count");
        page_count_ = prepare("PRAGMA page_count");
        exists_ = prepare("SELECT 1 FROM outbox WHERE seq = ?1");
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
        {
            const std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> size(
                prepare("PRAGMA page_size"), sqlite3_finalize);
            page_size_ = pragma_value(size.get());
        }
        if (rows_ == 0) convert_to_incremental_vacuum();
        full_ = short_of_room(kSpareBytes);
    } catch (...) {
        for (sqlite3_stmt* s : {begin_, commit_, rollback_, insert_, collapse_, drop_oldest_,
                                count_dropped_, select_after_, remove_, count_, read_dropped_,
                                first_seq_, free_pages_, page_count_, exists_}) {
            sqlite3_finalize(s);
        }
        sqlite3_close(db_);
        db_ = nullptr;
        throw;
    }
}

Outbox::~Outbox() {
    for (sqlite3_stmt* s : {begin_, commit_, rollback_, insert_, collapse_, drop_oldest_,
                            count_dropped_, select_after_, remove_, count_, read_dropped_,
                            first_seq_, free_pages_, page_count_, exists_}) {
        sqlite3_finalize(s);
    }
    sqlite3_close(db_);
}

void Outbox::fail(const std::string& what) {
    const int code = sqlite3_errcode(db_);
    failed_for_room_ = code == SQLITE_FULL;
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

// A file of an earlier devhost keeps its freed pages. Rewritten while it
// holds no message, it costs next to nothing and gives them back from then
// on; a file system too full for that leaves it as it was, to be tried at
// the next start.
void Outbox::convert_to_incremental_vacuum() {
    sqlite3_stmt* mode = prepare("PRAGMA auto_vacuum");
    const std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> owned(mode, sqlite3_finalize);
    if (pragma_value(mode) != 0) return;
    if (sqlite3_exec(db_, "PRAGMA auto_vacuum=INCREMENTAL", nullptr, nullptr, nullptr) ==
        SQLITE_OK) {
        sqlite3_exec(db_, "VACUUM", nullptr, nullptr, nullptr);
    }
}

std::int64_t Outbox::pragma_value(sqlite3_stmt* s) {
    StatementInUse r(s);
    if (sqlite3_step(s) != SQLITE_ROW) fail("cannot read its size");
    return sqlite3_column_int64(s, 0);
}

// Whether a write that grows the file could leave the file system too
// full for the log to take its pages, or for the checkpoint to put them
// into the file.
bool Outbox::short_of_room(std::int64_t spare) {
    const std::int64_t log_to_come =
        std::max<std::int64_t>(0, kLogBytes - file_size(path_ + "-wal"));
    const std::int64_t file_to_come =
        std::max<std::int64_t>(0, pragma_value(page_count_) * page_size_ - file_size(path_));
    return free_bytes(path_) < log_to_come + file_to_come + spare;
}

std::size_t Outbox::drop_oldest(std::size_t count) {
    {
        StatementInUse r(drop_oldest_);
        sqlite3_bind_int64(drop_oldest_, 1, static_cast<sqlite3_int64>(count));
        step_done(drop_oldest_);
    }
    const auto dropped = static_cast<std::size_t>(sqlite3_changes(db_));
    rows_ -= dropped;
    return dropped;
}

// Within a transaction: what was acknowledged and could not be removed then.
void Outbox::remove_overdue() {
    for (auto it = overdue_.begin(); it != overdue_.end();) {
        StatementInUse r(remove_);
        sqlite3_bind_int64(remove_, 1, *it);
        step_done(remove_);
        rows_ -= static_cast<std::size_t>(sqlite3_changes(db_));
        it = overdue_.erase(it);
    }
}

// One transaction; with `make_room`, the oldest messages go until the
// file's free pages hold the new one, so that the file does not grow.
// Returns the messages dropped. On a failure rows_ and overdue_ are as
// before it.
std::size_t Outbox::write(const OutboxMessage& m, bool make_room) {
    {
        StatementInUse r(begin_);
        step_done(begin_);
    }
    const std::size_t rows_before = rows_;
    const std::set<std::int64_t> overdue_before = overdue_;
    try {
        remove_overdue();
        if (!m.collapse_key.empty()) {
            StatementInUse r(collapse_);
            sqlite3_bind_text(collapse_, 1, m.collapse_key.data(),
                              static_cast<int>(m.collapse_key.size()), SQLITE_TRANSIENT);
            step_done(collapse_);
            rows_ -= static_cast<std::size_t>(sqlite3_changes(db_));
        }
        std::size_t dropped = 0;
        if (make_room) {
            // Its cells, on as many pages as they fill, and a page more for
            // the tree and the index to grow by.
            const auto bytes = static_cast<std::int64_t>(m.topic.size() + m.payload.size() +
                                                         m.collapse_key.size());
            const std::int64_t pages = bytes / (page_size_ - 64) + 2;
            while (rows_ > 0 && pragma_value(free_pages_) < pages) dropped += drop_oldest(1);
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
        const std::size_t for_room = dropped;
        if (rows_ > max_rows_) dropped += drop_oldest(rows_ - max_rows_);
        if (dropped > 0) {
            StatementInUse r(count_dropped_);
            sqlite3_bind_int64(count_dropped_, 1, static_cast<sqlite3_int64>(dropped));
            step_done(count_dropped_);
        }
        {
            StatementInUse r(commit_);
            step_done(commit_);
        }
        dropped_ += dropped;
        dropped_for_room_ += for_room;
        return dropped;
    } catch (...) {
        // Also after a failed COMMIT: the transaction stays open until rolled back.
        if (sqlite3_get_autocommit(db_) == 0) {
            StatementInUse r(rollback_);
            sqlite3_step(rollback_);
        }
        rows_ = rows_before;
        overdue_ = overdue_before;
        throw;
    }
}

std::size_t Outbox::push(const OutboxMessage& m, std::chrono::steady_clock::time_point now) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Out of the full state only with room to spare: a file system at the
    // edge would have it change with every push.
    full_ = short_of_room(full_ ? 2 * kSpareBytes : kSpareBytes);
    std::size_t dropped = 0;
    try {
        dropped = write(m, full_);
    } catch (const OutboxError&) {
        if (!failed_for_room_) throw;
        // Another file took the room meanwhile. A checkpoint lets the log
        // start over in the space it has; the oldest messages make room.
        full_ = true;
        sqlite3_wal_checkpoint_v2(db_, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
        try {
            dropped = write(m, true);
        } catch (const OutboxError&) {
            if (!failed_for_room_) throw;
            throw OutboxError(path_ + ": the file system is full (" +
                              std::to_string(free_bytes(path_)) +
                              " bytes free): no room for a message even in place of the oldest; "
                              "it is not stored");
        }
    }
    const std::int64_t seq = sqlite3_last_insert_rowid(db_);
    if (marks_.empty() || now - marks_.back().at >= std::chrono::seconds(1)) {
        marks_.push_back({seq, now});
        if (marks_.size() > kMaxMarks) thin_marks();
    }
    return dropped;
}

std::vector<OutboxRow> Outbox::after(std::int64_t seq, std::size_t limit) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<OutboxRow> rows;
    int rc = SQLITE_DONE;
    StatementInUse r(select_after_);
    sqlite3_bind_int64(select_after_, 1, seq);
    // As many more as it may skip.
    const std::size_t wanted = limit + overdue_.size();
    sqlite3_bind_int64(select_after_, 2, static_cast<sqlite3_int64>(wanted));
    while (rows.size() < limit && (rc = sqlite3_step(select_after_)) == SQLITE_ROW) {
        OutboxRow row;
        row.seq = sqlite3_column_int64(select_after_, 0);
        if (overdue_.count(row.seq) != 0) continue;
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
    if (rows.size() < limit && rc != SQLITE_DONE) fail("cannot read it");
    return rows;
}

void Outbox::remove(std::int64_t seq) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto once = [&] {
        StatementInUse r(remove_);
        sqlite3_bind_int64(remove_, 1, seq);
        return sqlite3_step(remove_) == SQLITE_DONE;
    };
    if (!once()) {
        const bool for_room = sqlite3_errcode(db_) == SQLITE_FULL;
        if (for_room) {
            sqlite3_wal_checkpoint_v2(db_, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
        }
        if (!for_room || !once()) {
            const std::string why = sqlite3_errmsg(db_);
            bool waits = false;
            {
                StatementInUse r(exists_);
                sqlite3_bind_int64(exists_, 1, seq);
                waits = sqlite3_step(exists_) == SQLITE_ROW;
            }
            if (waits) overdue_.insert(seq);
            throw OutboxError(path_ + ": cannot take out a delivered message: " + why +
                              "; it goes with the next message written");
        }
    }
    rows_ -= static_cast<std::size_t>(sqlite3_changes(db_));
    overdue_.erase(seq);
    reclaim();
}

// The pages of delivered messages back to the file system, a few at a
// time. When that fails (the log has no room for it), a later remove does
// it: the message itself is out already.
void Outbox::reclaim() {
    std::int64_t free_pages = 0;
    {
        StatementInUse r(free_pages_);
        if (sqlite3_step(free_pages_) != SQLITE_ROW) return;
        free_pages = sqlite3_column_int64(free_pages_, 0);
    }
    if (free_pages >= kReclaimPages) {
        sqlite3_exec(db_, "PRAGMA incremental_vacuum", nullptr, nullptr, nullptr);
    }
}

std::size_t Outbox::size() {
    std::lock_guard<std::mutex> lock(mutex_);
    return rows_ - overdue_.size();
}

std::uint64_t Outbox::dropped_total() {
    std::lock_guard<std::mutex> lock(mutex_);
    return dropped_;
}

Outbox::Drops Outbox::drops() {
    std::lock_guard<std::mutex> lock(mutex_);
    return {dropped_, dropped_for_room_};
}

bool Outbox::full() {
    std::lock_guard<std::mutex> lock(mutex_);
    return full_;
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
    if (rows_ == overdue_.size()) {
        marks_.clear();
        return {};
    }
    std::int64_t first = 0;
    {
        StatementInUse r(first_seq_);
        do {
            if (sqlite3_step(first_seq_) != SQLITE_ROW) fail("cannot read it");
            first = sqlite3_column_int64(first_seq_, 0);
        } while (overdue_.count(first) != 0);
    }
    while (marks_.size() > 1 && marks_[1].seq <= first) marks_.pop_front();
    if (marks_.empty()) return {};
    return std::max(now - marks_.front().at, std::chrono::steady_clock::duration::zero());
}

}  // namespace devhost
