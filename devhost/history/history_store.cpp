#include "devhost/history/history_store.h"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <exception>
#include <limits>
#include <map>
#include <memory>

#include <sqlite3.h>

#include "devhost/history/file_room.h"
#include "devhost/history/sqlite_look.h"
#include "devhost/history/sqlite_schema.h"
#include "devhost/history/sqlite_statement.h"

#include "devhost/history/history_time.h"
#include "devhost/history/record_time.h"
#include "devhost/settings/regular_file.h"

namespace devhost {

namespace {

// 2 added record_utc, 3 the summary; a file of an older version is read as
// it is and given what it lacks when opened to be written.
constexpr int kLayoutVersion = 3;
// Another process (a second controller by mistake, a copy being taken)
// holds the file briefly at most; a link thread waits no longer than this.
constexpr int kBusyTimeoutMs = 2000;
// The least a commit is let to leave free beyond what the checkpoint then
// needs: the log pages of a group of meter records, and the pages they add
// to the file. A commit that took the last room the checkpoint needs would
// leave a log that cannot be copied into the file, and one that no later
// commit can pass either: the history would stop until someone cleared the
// flash by hand.
constexpr std::int64_t kCommitRoom = 64 * 1024;

// At most what a group of `bytes` dirties: its cells on leaves that splits
// may leave half full, as many again for the rows its retention drops, the
// interior pages over both, the first page and the free list; each page
// once in the log, with its frame header.
std::int64_t commit_room(std::int64_t bytes, std::int64_t page_size) {
    const std::int64_t leaves = bytes / (page_size / 2) + 1;
    const std::int64_t pages = 2 * leaves + 8;
    return std::max(kCommitRoom, pages * (page_size + 24));
}

StoredRecord row_of(sqlite3_stmt* s, std::uint32_t data_id) {
    StoredRecord r;
    r.data_id = data_id;
    r.seq = sqlite3_column_int64(s, 0);
    r.kind = sqlite3_column_int(s, 1);
    const auto* time = sqlite3_column_text(s, 2);
    if (time != nullptr) r.time = reinterpret_cast<const char*>(time);
    const auto* bytes = static_cast<const unsigned char*>(sqlite3_column_blob(s, 3));
    const int length = sqlite3_column_bytes(s, 3);
    if (bytes != nullptr && length > 0) r.bytes.assign(bytes, bytes + length);
    if (sqlite3_column_type(s, 4) != SQLITE_NULL) r.instant = sqlite3_column_int64(s, 4);
    return r;
}

}  // namespace

// What a record's row and summary take, worked out before the file is locked.
struct HistoryStore::Prepared {
    std::string time;
    std::optional<std::int64_t> instant;
    std::optional<PlacedTime> placed;      // none: no reader can place it, nor summarise it
    std::optional<RecordNumbers> numbers;  // none: not summarised
};

HistoryStore::HistoryStore(std::string path, int keep_rows, Access access)
    : path_(std::move(path)), keep_rows_(keep_rows) {
    const std::string unusable = not_a_regular_file(path_);
    if (!unusable.empty()) throw HistoryError(path_ + ": " + unusable);
    const bool writable = access == Access::ReadWrite;
    // This object's mutex serialises every use of the connection.
    const int flags =
        (writable ? SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE : SQLITE_OPEN_READONLY) |
        SQLITE_OPEN_NOMUTEX;
    if (sqlite3_open_v2(path_.c_str(), &db_, flags, nullptr) != SQLITE_OK) {
        const std::string why = db_ != nullptr ? sqlite3_errmsg(db_) : "out of memory";
        sqlite3_close(db_);
        db_ = nullptr;
        throw HistoryError(path_ + ": cannot open the history file: " + why);
    }
    try {
        sqlite3_extended_result_codes(db_, 1);
        sqlite3_busy_timeout(db_, kBusyTimeoutMs);
        // Looked at before this connection reads a byte: a file that is not
        // ours stays exactly as it was, and so do the logs beside it.
        const bool empty = check_layout(writable);
        if (writable) {
            // WAL: a commit appends to the log, readers (devhost history)
            // never block the link threads, and a process killed at any
            // point leaves every committed cycle and no half of one.
            // NORMAL: a commit does not wait for the flash; only a power
            // loss can take back the last few commits, never the file's
            // consistency.
            sqlite3_stmt* mode = nullptr;
            if (sqlite3_prepare_v2(db_, "PRAGMA journal_mode=WAL", -1, &mode, nullptr) !=
                SQLITE_OK) {
                fail("cannot choose the write-ahead log");
            }
            const int rc = sqlite3_step(mode);
            const auto* text = rc == SQLITE_ROW ? sqlite3_column_text(mode, 0) : nullptr;
            const std::string got = text != nullptr ? reinterpret_cast<const char*>(text) : "";
            sqlite3_finalize(mode);
            if (got != "wal") fail("cannot use the write-ahead log (journal mode " + got + ")");
            exec("PRAGMA synchronous=NORMAL");
            // The log sits on the same small flash as the file: SQLite's own
            // checkpoint at 1000 pages lets it grow to 4 MB, more than the
            // rows themselves need on a small controller, and a file system
            // that fills with log can no longer checkpoint it. Checkpointed
            // at 16 pages (64 KiB) and cut back to them, the log stays within
            // that and one commit's pages.
            exec("PRAGMA wal_autocheckpoint=16");
            exec("PRAGMA journal_size_limit=65536");
            if (empty) {
                create_layout();
            } else {
                const int found = layout_version_;
                if (found == 1) add_instants();
                if (found < 3) add_summary();
            }
            // Added to the first layout; a devhost that knows nothing of it
            // reads the file as before.
            exec(
                "CREATE TABLE IF NOT EXISTS device_type ("
                " data_id INTEGER PRIMARY KEY, type TEXT NOT NULL)");
        }

        const auto prepare = [&](const char* sql) {
            sqlite3_stmt* s = nullptr;
            if (sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &s, nullptr) !=
                SQLITE_OK) {
                fail(std::string("cannot prepare ") + sql);
            }
            statements_.push_back(s);
            return s;
        };
        newest_ = prepare(layout_version_ >= 2
                              ? "SELECT seq, kind, record_time, record, record_utc FROM history "
                                "WHERE data_id = ?1 ORDER BY seq DESC LIMIT ?2"
                              : "SELECT seq, kind, record_time, record, NULL FROM history "
                                "WHERE data_id = ?1 ORDER BY seq DESC LIMIT ?2");
        devices_ = prepare("SELECT DISTINCT data_id FROM history ORDER BY data_id");
        if (writable || has_table("device_type")) {
            type_of_ = prepare("SELECT type FROM device_type WHERE data_id = ?1");
        }
        if (writable) {
            begin_ = prepare("BEGIN IMMEDIATE");
            commit_ = prepare("COMMIT");
            rollback_ = prepare("ROLLBACK");
            last_seq_ =
                prepare("SELECT seq FROM history WHERE data_id = ?1 ORDER BY seq DESC LIMIT 1");
            insert_ = prepare(
                "INSERT INTO history (data_id, seq, kind, record_time, record, record_utc) "
                "VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
            prune_ = prepare("DELETE FROM history WHERE data_id = ?1 AND seq <= ?2");
            set_type_ =
                prepare("INSERT OR REPLACE INTO device_type (data_id, type) VALUES (?1, ?2)");
            page_count_ = prepare("PRAGMA page_count");
            // Within a minute the first record is the one of the least
            // instant and the last the one of the greatest; the SET's right
            // sides all see the row as it was.
            add_minute_ = prepare(
                "INSERT INTO history_minute (data_id, minute, records, first_seq, last_seq, "
                "first_utc, first_offset, last_utc, last_offset) "
                "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9) "
                "ON CONFLICT (data_id, minute) DO UPDATE SET records = records + excluded.records, "
                "first_seq = min(first_seq, excluded.first_seq), "
                "last_seq = max(last_seq, excluded.last_seq), "
                "first_offset = CASE WHEN excluded.first_utc < first_utc "
                "THEN excluded.first_offset ELSE first_offset END, "
                "first_utc = min(first_utc, excluded.first_utc), "
                "last_offset = CASE WHEN excluded.last_utc >= last_utc "
                "THEN excluded.last_offset ELSE last_offset END, "
                "last_utc = max(last_utc, excluded.last_utc)");
            add_figures_ = prepare(
                "INSERT INTO history_summary (data_id, minute, member, count, min, max, sum, "
                "first, last) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9) "
                "ON CONFLICT (data_id, minute, member) DO UPDATE SET "
                "count = count + excluded.count, min = min(min, excluded.min), "
                "max = max(max, excluded.max), sum = sum + excluded.sum, last = excluded.last");
            add_member_ = prepare("INSERT OR IGNORE INTO history_member (name) VALUES (?1)");
            member_ = prepare("SELECT id FROM history_member WHERE name = ?1");
            summary_from_ = prepare(
                "INSERT INTO history_summary_from (data_id, minute) VALUES (?1, ?2) "
                "ON CONFLICT (data_id) DO UPDATE SET minute = max(minute, excluded.minute)");
            prune_figures_ = prepare(
                "DELETE FROM history_summary WHERE data_id = ?1 AND minute IN (SELECT minute "
                "FROM history_minute WHERE data_id = ?1 AND last_seq <= ?2)");
            prune_minutes_ =
                prepare("DELETE FROM history_minute WHERE data_id = ?1 AND last_seq <= ?2");
            sqlite3_stmt* const size = prepare("PRAGMA page_size");
            StatementInUse use(size);
            if (sqlite3_step(size) != SQLITE_ROW) fail("cannot read the file's page size");
            page_size_ = sqlite3_column_int64(size, 0);
        }
    } catch (...) {
        for (auto* s : statements_) sqlite3_finalize(s);
        sqlite3_close(db_);
        throw;
    }
}

HistoryStore::~HistoryStore() {
    for (auto* s : statements_) sqlite3_finalize(s);
    sqlite3_close(db_);
}

void HistoryStore::fail(const std::string& what) const {
    throw HistoryError(path_ + ": " + what + ": " + sqlite3_errmsg(db_));
}

// Fixed text only: anything that varies goes through a bound parameter.
void HistoryStore::exec(const char* sql) {
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db_, sql, -1, &s, nullptr) != SQLITE_OK)
        fail(std::string("cannot run ") + sql);
    int rc;
    while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
    }
    sqlite3_finalize(s);
    if (rc != SQLITE_DONE) fail(std::string("cannot run ") + sql);
}

bool HistoryStore::has_table(const char* name) {
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db_, "SELECT 1 FROM sqlite_schema WHERE type = 'table' AND name = ?1",
                           -1, &s, nullptr) != SQLITE_OK) {
        fail("cannot read the file's layout");
    }
    sqlite3_bind_text(s, 1, name, -1, SQLITE_STATIC);
    const int rc = sqlite3_step(s);
    sqlite3_finalize(s);
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) fail("cannot read the file's layout");
    return rc == SQLITE_ROW;
}

bool HistoryStore::check_layout(bool may_create) {
    if (holds_nothing(path_)) {
        if (!may_create) throw HistoryError(path_ + ": holds no history yet");
        return true;
    }
    // Through a connection of its own that cannot write: this one would
    // apply a log left beside another program's file as it read it.
    std::string unopened;
    const SqliteConnection look = open_untouched(path_, kBusyTimeoutMs, unopened);
    if (!look) throw HistoryError(path_ + ": cannot open the history file: " + unopened);
    sqlite3* const db = look.get();
    const auto unreadable = [&]() {
        if (sqlite3_extended_errcode(db) == SQLITE_READONLY_ROLLBACK) {
            throw HistoryError(path_ + ": a rollback journal beside it (" + path_ +
                               "-journal) holds a transaction its program left unfinished; "
                               "devhost plays back no journal of a file it does not know as "
                               "its own: open the file with that program (or sqlite3) first; "
                               "not touched");
        }
        throw HistoryError(path_ + ": cannot read the file's layout: " + sqlite3_errmsg(db));
    };
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db, "PRAGMA user_version", -1, &s, nullptr) != SQLITE_OK) unreadable();
    const int rc = sqlite3_step(s);
    const std::int64_t version = rc == SQLITE_ROW ? sqlite3_column_int64(s, 0) : 0;
    sqlite3_finalize(s);
    if (rc != SQLITE_ROW) unreadable();
    const auto entries = schema_entries(db);
    if (!entries) unreadable();

    const auto foreign = [&](const std::string& why) {
        throw HistoryError(path_ + ": is an SQLite file of something else (" + why +
                           "); not touched");
    };
    if (version == 0) {
        if (!entries->empty())
            foreign("it holds " + entries->front().type + " " + entries->front().name +
                    " but no devhost history layout");
        if (!may_create) throw HistoryError(path_ + ": holds no history yet");
        return true;
    }
    if (version < 1 || version > kLayoutVersion) {
        throw HistoryError(path_ + ": holds history of layout version " + std::to_string(version) +
                           "; this devhost reads versions 1 to " + std::to_string(kLayoutVersion));
    }
    const std::string difference =
        version == 1 ? layout_difference(db, *entries, {"history"}, {"device_type"}, "history",
                                         {"data_id", "seq", "kind", "record_time", "record"})
        : version == 2
            ? layout_difference(db, *entries, {"history"}, {"device_type"}, "history",
                                {"data_id", "seq", "kind", "record_time", "record", "record_utc"})
            : layout_difference(db, *entries,
                                {"history", "history_minute", "history_member", "history_summary",
                                 "history_summary_from"},
                                {"device_type"}, "history",
                                {"data_id", "seq", "kind", "record_time", "record", "record_utc"});
    if (!difference.empty())
        foreign("layout version " + std::to_string(version) + ", but " + difference);
    layout_version_ = static_cast<int>(version);
    return false;
}

// A change of layout, whole or not at all.
void HistoryStore::change_layout(const std::function<void()>& change) {
    exec("BEGIN IMMEDIATE");
    try {
        change();
        exec("COMMIT");
    } catch (...) {
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
    layout_version_ = kLayoutVersion;
}

void HistoryStore::create_layout() {
    // IF NOT EXISTS: another controller may have created it meanwhile.
    change_layout([this] {
        exec(
            "CREATE TABLE IF NOT EXISTS history ("
            " data_id INTEGER NOT NULL,"
            " seq INTEGER NOT NULL,"
            " kind INTEGER NOT NULL,"
            " record_time TEXT NOT NULL,"
            " record BLOB NOT NULL,"
            " record_utc INTEGER,"
            " PRIMARY KEY (data_id, seq)"
            ") WITHOUT ROWID");
        create_summary();
        exec("PRAGMA user_version = 3");
    });
}

void HistoryStore::create_summary() {
    exec(
        "CREATE TABLE IF NOT EXISTS history_minute ("
        " data_id INTEGER NOT NULL,"
        " minute INTEGER NOT NULL,"
        " records INTEGER NOT NULL,"
        " first_seq INTEGER NOT NULL,"
        " last_seq INTEGER NOT NULL,"
        " first_utc INTEGER NOT NULL,"
        " first_offset INTEGER NOT NULL,"
        " last_utc INTEGER NOT NULL,"
        " last_offset INTEGER NOT NULL,"
        " PRIMARY KEY (data_id, minute)"
        ") WITHOUT ROWID");
    // The retention drops a minute by its last record's seq.
    exec("CREATE INDEX IF NOT EXISTS history_minute_by_seq ON history_minute (data_id, last_seq)");
    exec(
        "CREATE TABLE IF NOT EXISTS history_member ("
        " id INTEGER PRIMARY KEY, name TEXT NOT NULL UNIQUE)");
    // Keyed by minute before member: a commit touches the current minute's
    // page or two, not one page per member.
    exec(
        "CREATE TABLE IF NOT EXISTS history_summary ("
        " data_id INTEGER NOT NULL,"
        " minute INTEGER NOT NULL,"
        " member INTEGER NOT NULL,"
        " count INTEGER NOT NULL,"
        " min REAL NOT NULL,"
        " max REAL NOT NULL,"
        " sum REAL NOT NULL,"
        " first REAL NOT NULL,"
        " last REAL NOT NULL,"
        " PRIMARY KEY (data_id, minute, member)"
        ") WITHOUT ROWID");
    exec(
        "CREATE TABLE IF NOT EXISTS history_summary_from ("
        " data_id INTEGER PRIMARY KEY, minute INTEGER NOT NULL)");
}

// Not built from the rows already stored: that would decode every one of
// them before the first poll, minutes on a small controller. Each device
// that has rows is summarised from the minute after its newest and after
// now; its older minutes are read from the records as before, until the
// retention drops them.
void HistoryStore::add_summary() {
    change_layout([this] {
        create_summary();
        // Rows of the first layout have their local time alone: read as
        // UTC and 14 hours on, it lies past their instant in any zone.
        sqlite3_stmt* s = nullptr;
        if (sqlite3_prepare_v2(
                db_,
                "INSERT OR IGNORE INTO history_summary_from (data_id, minute) "
                "SELECT data_id, max(coalesce(max(record_utc), 0), ?1, CASE WHEN "
                "count(record_utc) < count(*) THEN coalesce(CAST(strftime('%s', max(record_time)) "
                "AS INTEGER), 0) + 50400 ELSE 0 END) / 60 + 1 FROM history GROUP BY data_id",
                -1, &s, nullptr) != SQLITE_OK) {
            fail("cannot begin the summary");
        }
        const std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> owned(s, sqlite3_finalize);
        sqlite3_bind_int64(s, 1, static_cast<std::int64_t>(std::time(nullptr)));
        if (sqlite3_step(s) != SQLITE_DONE) fail("cannot begin the summary");
        exec("PRAGMA user_version = 3");
    });
}

// The rows already stored keep no instant: their local time is all they
// have, and only the controller that stored them knew its offset then.
void HistoryStore::add_instants() {
    change_layout([this] {
        // Another controller may have added it meanwhile.
        const auto names = column_names(db_, "history");
        if (!names) fail("cannot read the history's columns");
        if (std::find(names->begin(), names->end(), "record_utc") == names->end()) {
            exec("ALTER TABLE history ADD COLUMN record_utc INTEGER");
            exec("PRAGMA user_version = 2");
        }
    });
}

void HistoryStore::save(std::uint32_t data_id, int kind, const unsigned char* record,
                        unsigned length) {
    std::vector<NewRecord> one(1);
    one[0].data_id = data_id;
    one[0].kind = kind;
    if (record != nullptr) one[0].bytes.assign(record, record + length);
    save_batch(one);
}

// Within the transaction, under the mutex.
std::int64_t HistoryStore::newest_seq(std::uint32_t data_id) {
    const auto known = newest_seq_.find(data_id);
    if (known != newest_seq_.end()) return known->second;
    std::int64_t seq = 0;
    StatementInUse use(last_seq_);
    sqlite3_bind_int64(last_seq_, 1, data_id);
    const int rc = sqlite3_step(last_seq_);
    if (rc == SQLITE_ROW) {
        seq = sqlite3_column_int64(last_seq_, 0);
    } else if (rc != SQLITE_DONE) {
        fail("data id " + std::to_string(data_id) + ": cannot find the newest row");
    }
    newest_seq_.emplace(data_id, seq);
    return seq;
}

void HistoryStore::save_batch(const std::vector<NewRecord>& records) {
    save_batch(records.data(), records.size());
}

void HistoryStore::save_batch(const NewRecord* first, std::size_t count) {
    if (insert_ == nullptr) throw HistoryError(path_ + ": opened for reading only");
    if (count == 0) return;
    const NewRecord* const end = first + count;
    std::int64_t bytes = 0;
    for (const NewRecord* r = first; r != end; ++r) {
        if (r->bytes.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
            throw HistoryError(path_ + ": data id " + std::to_string(r->data_id) +
                               ": a record of " + std::to_string(r->bytes.size()) + " bytes");
        }
        // The row's other columns and its key beside the record.
        bytes += static_cast<std::int64_t>(r->bytes.size()) + 64;
    }
    // Decoded before the lock: the link threads' reads of a device's last
    // record do not wait for the plug-in.
    const auto now = static_cast<std::int64_t>(std::time(nullptr));
    std::vector<Prepared> prepared(count);
    for (std::size_t i = 0; i < count; ++i) {
        const NewRecord& r = first[i];
        Prepared& p = prepared[i];
        p.time = record_time_text(r.bytes.data(), static_cast<unsigned>(r.bytes.size()));
        p.instant = record_instant(p.time, r.handed_at.value_or(now));
        p.placed = place_stored_time(p.time, p.instant);
        if (!numbers_ || !p.placed) continue;
        StoredRecord stored;
        stored.data_id = r.data_id;
        stored.kind = r.kind;
        stored.time = p.time;
        stored.bytes = r.bytes;
        stored.instant = p.instant;
        try {
            p.numbers = numbers_(r.type, stored);
        } catch (const std::exception&) {
            // Its minute is read from the records, which say why.
        }
        // The summary's own bytes: a row per member, a minute row, an index entry.
        if (p.numbers) bytes += static_cast<std::int64_t>(p.numbers->size()) * 48 + 96;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    const std::int64_t room = commit_room(bytes, page_size_);
    keep_room(room);
    bool full = false;
    try {
        store_batch(first, count, prepared, full);
    } catch (const HistoryError&) {
        // Another file took the room meanwhile: the log's pages past its
        // last commit take room as well, and go with the checkpoint that
        // keep_room() runs when the room is short.
        if (!full) throw;
        keep_room(room);
        store_batch(first, count, prepared, full);
    }
}

// Under the mutex. The checkpoint copies into the file the pages its log
// added to it, and needs that room on the file system; a reader in the
// middle of a transaction keeps the log from being checkpointed past it,
// and each commit meanwhile takes more. So no commit may take the room that
// checkpoint will need: short of it, the log is checkpointed first, and
// when the room is still short (the reader is still there) nothing is
// written. The records then wait as on a full flash, and the room left lets
// the checkpoint through once the reader is gone.
void HistoryStore::keep_room(std::int64_t commit) {
    const std::string log_path = path_ + "-wal";
    std::int64_t free = 0;
    std::int64_t needed = 0;
    const auto measure = [&] {
        free = free_bytes(path_);
        // Each page the checkpoint adds to the file is one of the log's: with
        // room for the whole log, the file's own size need not be read.
        if (free >= file_size(log_path) + commit) return true;
        std::int64_t pages = 0;
        {
            StatementInUse use(page_count_);
            if (sqlite3_step(page_count_) != SQLITE_ROW) fail("cannot read the file's size");
            pages = sqlite3_column_int64(page_count_, 0);
        }
        needed = std::max<std::int64_t>(0, pages * page_size_ - file_size(path_)) + commit;
        return free >= needed;
    };
    if (measure()) return;
    const bool emptied = empty_log();
    if (measure()) return;
    throw HistoryError(
        path_ + ": not written: the file system has " + std::to_string(free) + " bytes free, and " +
        std::to_string(needed) +
        " are kept free for this write and for the write-ahead log's copy into the file" +
        (!emptied ? "; the log (" + log_path + ", " + std::to_string(file_size(log_path)) +
                        " bytes) cannot be emptied while another program reads the file in "
                        "a transaction it keeps open (an sqlite3 shell, a backup)"
                  : "; the history's rows and the other files on it take the rest"));
}

// Under the mutex. `full`: the batch failed as the file system is full.
void HistoryStore::store_batch(const NewRecord* first, std::size_t count,
                               const std::vector<Prepared>& prepared, bool& full) {
    const NewRecord* const end = first + count;
    const auto device_failed = [&](std::uint32_t data_id, const char* what) {
        fail("data id " + std::to_string(data_id) + ": cannot " + what);
    };
    {
        StatementInUse use(begin_);
        if (sqlite3_step(begin_) != SQLITE_DONE) fail("cannot begin a transaction");
    }
    try {
        std::vector<std::uint32_t> touched;
        touched.reserve(count);
        std::vector<std::int64_t> seqs;
        seqs.reserve(count);
        for (const NewRecord* record = first; record != end; ++record) {
            const NewRecord& r = *record;
            const std::int64_t seq = newest_seq(r.data_id) + 1;
            const Prepared& p = prepared[static_cast<std::size_t>(record - first)];
            const std::string& time = p.time;
            StatementInUse use(insert_);
            sqlite3_bind_int64(insert_, 1, r.data_id);
            sqlite3_bind_int64(insert_, 2, seq);
            sqlite3_bind_int(insert_, 3, r.kind);
            sqlite3_bind_text(insert_, 4, time.c_str(), static_cast<int>(time.size()),
                              SQLITE_STATIC);
            if (!r.bytes.empty()) {
                sqlite3_bind_blob(insert_, 5, r.bytes.data(), static_cast<int>(r.bytes.size()),
                                  SQLITE_STATIC);
            } else {
                sqlite3_bind_zeroblob(insert_, 5, 0);
            }
            if (p.instant) {
                sqlite3_bind_int64(insert_, 6, *p.instant);
            } else {
                sqlite3_bind_null(insert_, 6);
            }
            if (sqlite3_step(insert_) != SQLITE_DONE) device_failed(r.data_id, "store the record");
            newest_seq_[r.data_id] = seq;
            if (!r.type.empty()) note_type(r.data_id, r.type);
            touched.push_back(r.data_id);
            seqs.push_back(seq);
        }
        summarise(first, prepared, seqs);
        // Once per device, however many of its records the batch holds.
        std::sort(touched.begin(), touched.end());
        touched.erase(std::unique(touched.begin(), touched.end()), touched.end());
        for (std::uint32_t data_id : touched) {
            const std::int64_t newest = newest_seq_.at(data_id);
            if (newest <= keep_rows_) continue;
            StatementInUse use(prune_);
            sqlite3_bind_int64(prune_, 1, data_id);
            sqlite3_bind_int64(prune_, 2, newest - keep_rows_);
            if (sqlite3_step(prune_) != SQLITE_DONE)
                device_failed(data_id, "drop rows past the retention");
            prune_summary(data_id, newest - keep_rows_);
        }
        StatementInUse use(commit_);
        if (sqlite3_step(commit_) != SQLITE_DONE) {
            fail("cannot commit " + std::to_string(count) + " records");
        }
    } catch (...) {
        full = (sqlite3_extended_errcode(db_) & 0xff) == SQLITE_FULL;
        newest_seq_.clear();
        known_type_.clear();
        member_ids_.clear();
        // Also after a failed COMMIT: the transaction stays open until rolled back.
        if (sqlite3_get_autocommit(db_) == 0) {
            StatementInUse use(rollback_);
            sqlite3_step(rollback_);
        }
        throw;
    }
}

// Within the transaction, under the mutex: the batch's records folded by
// device and minute first, so that a commit writes each minute's rows once.
void HistoryStore::summarise(const NewRecord* first, const std::vector<Prepared>& prepared,
                             const std::vector<std::int64_t>& seqs) {
    struct Figures {
        std::int64_t count = 0;
        double min = 0, max = 0, sum = 0, first = 0, last = 0;
    };
    struct Minute {
        std::int64_t records = 0;
        std::int64_t first_seq = 0, last_seq = 0;
        PlacedTime first, last;
        std::map<std::int64_t, Figures> members;
    };
    std::map<std::pair<std::uint32_t, std::int64_t>, Minute> minutes;
    std::map<std::uint32_t, std::int64_t> unsummarised;  // the minute after the newest such record
    for (std::size_t i = 0; i < prepared.size(); ++i) {
        const Prepared& p = prepared[i];
        if (!p.placed) continue;
        const std::uint32_t id = first[i].data_id;
        const std::int64_t minute = minute_of(p.placed->epoch);
        if (!p.numbers) {
            std::int64_t& after = unsummarised[id];
            after = std::max(after, minute + 1);
            continue;
        }
        Minute& m = minutes[{id, minute}];
        if (m.records == 0) {
            m.first_seq = seqs[i];
            m.first = m.last = *p.placed;
        }
        if (p.placed->epoch < m.first.epoch) m.first = *p.placed;
        if (p.placed->epoch >= m.last.epoch) m.last = *p.placed;
        m.last_seq = seqs[i];
        ++m.records;
        for (const auto& [name, v] : *p.numbers) {
            if (!std::isfinite(v)) continue;
            Figures& f = m.members[member_id(name)];
            if (f.count++ == 0) {
                f.min = f.max = f.sum = f.first = f.last = v;
                continue;
            }
            f.min = std::min(f.min, v);
            f.max = std::max(f.max, v);
            f.sum += v;
            f.last = v;
        }
    }
    for (const auto& entry : minutes) {
        // Not a structured binding: the lambda below captures it.
        const std::pair<std::uint32_t, std::int64_t>& key = entry.first;
        const Minute& m = entry.second;
        const auto failed = [&] {
            fail("data id " + std::to_string(key.first) + ": cannot summarise its minute " +
                 std::to_string(key.second));
        };
        {
            StatementInUse use(add_minute_);
            sqlite3_bind_int64(add_minute_, 1, key.first);
            sqlite3_bind_int64(add_minute_, 2, key.second);
            sqlite3_bind_int64(add_minute_, 3, m.records);
            sqlite3_bind_int64(add_minute_, 4, m.first_seq);
            sqlite3_bind_int64(add_minute_, 5, m.last_seq);
            sqlite3_bind_int64(add_minute_, 6, m.first.epoch);
            sqlite3_bind_int64(add_minute_, 7, m.first.offset_seconds);
            sqlite3_bind_int64(add_minute_, 8, m.last.epoch);
            sqlite3_bind_int64(add_minute_, 9, m.last.offset_seconds);
            if (sqlite3_step(add_minute_) != SQLITE_DONE) failed();
        }
        for (const auto& [member, f] : m.members) {
            StatementInUse use(add_figures_);
            sqlite3_bind_int64(add_figures_, 1, key.first);
            sqlite3_bind_int64(add_figures_, 2, key.second);
            sqlite3_bind_int64(add_figures_, 3, member);
            sqlite3_bind_int64(add_figures_, 4, f.count);
            sqlite3_bind_double(add_figures_, 5, f.min);
            sqlite3_bind_double(add_figures_, 6, f.max);
            sqlite3_bind_double(add_figures_, 7, f.sum);
            sqlite3_bind_double(add_figures_, 8, f.first);
            sqlite3_bind_double(add_figures_, 9, f.last);
            if (sqlite3_step(add_figures_) != SQLITE_DONE) failed();
        }
    }
    for (const auto& [id, after] : unsummarised) {
        StatementInUse use(summary_from_);
        sqlite3_bind_int64(summary_from_, 1, id);
        sqlite3_bind_int64(summary_from_, 2, after);
        if (sqlite3_step(summary_from_) != SQLITE_DONE) {
            fail("data id " + std::to_string(id) + ": cannot note where its summary begins");
        }
    }
}

// Within the transaction, under the mutex.
std::int64_t HistoryStore::member_id(const std::string& name) {
    const auto known = member_ids_.find(name);
    if (known != member_ids_.end()) return known->second;
    {
        StatementInUse use(add_member_);
        sqlite3_bind_text(add_member_, 1, name.c_str(), static_cast<int>(name.size()),
                          SQLITE_STATIC);
        if (sqlite3_step(add_member_) != SQLITE_DONE) fail("cannot name the member " + name);
    }
    StatementInUse use(member_);
    sqlite3_bind_text(member_, 1, name.c_str(), static_cast<int>(name.size()), SQLITE_STATIC);
    if (sqlite3_step(member_) != SQLITE_ROW) fail("cannot find the member " + name);
    const std::int64_t id = sqlite3_column_int64(member_, 0);
    member_ids_.emplace(name, id);
    return id;
}

// Within the transaction, under the mutex: the minutes whose every record
// the retention has dropped.
void HistoryStore::prune_summary(std::uint32_t data_id, std::int64_t up_to_seq) {
    for (sqlite3_stmt* s : {prune_figures_, prune_minutes_}) {
        StatementInUse use(s);
        sqlite3_bind_int64(s, 1, data_id);
        sqlite3_bind_int64(s, 2, up_to_seq);
        if (sqlite3_step(s) != SQLITE_DONE) {
            fail("data id " + std::to_string(data_id) +
                 ": cannot drop its summary past the "
                 "retention");
        }
    }
}

// Under the mutex; without waiting for readers, which would hold the link
// threads' reads of the last record up as well.
bool HistoryStore::empty_log() {
    sqlite3_busy_timeout(db_, 0);
    const int rc =
        sqlite3_wal_checkpoint_v2(db_, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
    sqlite3_busy_timeout(db_, kBusyTimeoutMs);
    return rc == SQLITE_OK;
}

std::vector<StoredRecord> HistoryStore::read_device(std::uint32_t data_id, std::int64_t last) {
    std::vector<StoredRecord> out;
    StatementInUse use(newest_);
    sqlite3_bind_int64(newest_, 1, data_id);
    sqlite3_bind_int64(newest_, 2, last > 0 ? last : -1);  // -1: no limit
    int rc;
    while ((rc = sqlite3_step(newest_)) == SQLITE_ROW) out.push_back(row_of(newest_, data_id));
    if (rc != SQLITE_DONE) fail("data id " + std::to_string(data_id) + ": cannot read its rows");
    std::reverse(out.begin(), out.end());
    return out;
}

std::optional<StoredRecord> HistoryStore::latest(std::uint32_t data_id) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto rows = read_device(data_id, 1);
    if (rows.empty()) return std::nullopt;
    return std::move(rows.back());
}

std::vector<StoredRecord> HistoryStore::read(std::optional<std::uint32_t> data_id,
                                             std::int64_t last) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (data_id) return read_device(*data_id, last);
    std::vector<StoredRecord> out;
    for (std::uint32_t id : list_devices()) {
        auto rows = read_device(id, last);
        std::move(rows.begin(), rows.end(), std::back_inserter(out));
    }
    return out;
}

std::vector<std::uint32_t> HistoryStore::data_ids() {
    std::lock_guard<std::mutex> lock(mutex_);
    return list_devices();
}

std::vector<std::uint32_t> HistoryStore::list_devices() {
    std::vector<std::uint32_t> ids;
    StatementInUse use(devices_);
    int rc;
    while ((rc = sqlite3_step(devices_)) == SQLITE_ROW) {
        ids.push_back(static_cast<std::uint32_t>(sqlite3_column_int64(devices_, 0)));
    }
    if (rc != SQLITE_DONE) fail("cannot list the devices");
    return ids;
}

void HistoryStore::each(std::optional<std::uint32_t> data_id, std::int64_t last,
                        const std::function<void(const StoredRecord&)>& take) {
    const std::vector<std::uint32_t> ids =
        data_id ? std::vector<std::uint32_t>{*data_id} : data_ids();
    // A page at a time, each read a transaction of its own that ends before
    // its rows are handed on: a reader whose output stalls (a pipe into a
    // pager nobody pages on) holds no snapshot of the file meanwhile. A
    // snapshot held keeps every checkpoint from passing it, the log then
    // grows until the flash is full, and the history stops.
    constexpr int kPageRows = 256;
    std::lock_guard<std::mutex> lock(mutex_);
    sqlite3_stmt* bounds = nullptr;
    sqlite3_stmt* page = nullptr;
    // The K newest begin at the K-th seq from the end; the rows end at the
    // newest when the read began, so that a busy device does not keep a
    // long read going.
    if (sqlite3_prepare_v2(db_,
                           "SELECT coalesce((SELECT seq FROM history WHERE data_id = ?1 ORDER BY "
                           "seq DESC LIMIT 1 OFFSET ?2), 0), (SELECT max(seq) FROM history "
                           "WHERE data_id = ?1)",
                           -1, &bounds, nullptr) != SQLITE_OK ||
        sqlite3_prepare_v2(db_,
                           layout_version_ >= 2
                               ? "SELECT seq, kind, record_time, record, record_utc FROM history "
                                 "WHERE data_id = ?1 AND seq >= ?2 AND seq <= ?3 ORDER BY seq "
                                 "LIMIT ?4"
                               : "SELECT seq, kind, record_time, record, NULL FROM history "
                                 "WHERE data_id = ?1 AND seq >= ?2 AND seq <= ?3 ORDER BY seq "
                                 "LIMIT ?4",
                           -1, &page, nullptr) != SQLITE_OK) {
        sqlite3_finalize(bounds);
        sqlite3_finalize(page);
        fail("cannot prepare the history's read");
    }
    const std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> owned_bounds(bounds,
                                                                             sqlite3_finalize);
    const std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> owned_page(page, sqlite3_finalize);
    std::vector<StoredRecord> rows;
    for (const std::uint32_t id : ids) {
        const auto unread = [&] {
            fail("data id " + std::to_string(id) + ": cannot read its rows");
        };
        std::int64_t from = 0;
        std::int64_t to = 0;
        {
            StatementInUse use(bounds);
            sqlite3_bind_int64(bounds, 1, id);
            // Past the oldest row the subquery finds none, and every row is printed.
            sqlite3_bind_int64(bounds, 2,
                               last > 0 ? last - 1 : std::numeric_limits<std::int64_t>::max());
            if (sqlite3_step(bounds) != SQLITE_ROW) unread();
            from = sqlite3_column_int64(bounds, 0);
            to = sqlite3_column_int64(bounds, 1);
        }
        while (from <= to) {
            rows.clear();
            {
                StatementInUse use(page);
                sqlite3_bind_int64(page, 1, id);
                sqlite3_bind_int64(page, 2, from);
                sqlite3_bind_int64(page, 3, to);
                sqlite3_bind_int(page, 4, kPageRows);
                int rc;
                while ((rc = sqlite3_step(page)) == SQLITE_ROW) rows.push_back(row_of(page, id));
                if (rc != SQLITE_DONE) unread();
            }
            for (const StoredRecord& r : rows) take(r);
            if (rows.size() < static_cast<std::size_t>(kPageRows)) break;
            from = rows.back().seq + 1;
        }
    }
}

// Under the mutex.
std::optional<std::string> HistoryStore::stored_type(std::uint32_t data_id) {
    if (type_of_ == nullptr) return std::nullopt;
    StatementInUse use(type_of_);
    sqlite3_bind_int64(type_of_, 1, data_id);
    const int rc = sqlite3_step(type_of_);
    if (rc == SQLITE_DONE) return std::nullopt;
    if (rc != SQLITE_ROW) fail("data id " + std::to_string(data_id) + ": cannot read its type");
    const auto* text = sqlite3_column_text(type_of_, 0);
    return std::string(text != nullptr ? reinterpret_cast<const char*>(text) : "");
}

// Within the transaction, under the mutex: a device's type is written when
// it first differs from the file's, not with every batch.
void HistoryStore::note_type(std::uint32_t data_id, const std::string& type) {
    const auto known = known_type_.find(data_id);
    if (known != known_type_.end() && known->second == type) return;
    if (known == known_type_.end() && stored_type(data_id) == type) {
        known_type_.emplace(data_id, type);
        return;
    }
    StatementInUse use(set_type_);
    sqlite3_bind_int64(set_type_, 1, data_id);
    sqlite3_bind_text(set_type_, 2, type.c_str(), static_cast<int>(type.size()), SQLITE_STATIC);
    if (sqlite3_step(set_type_) != SQLITE_DONE) {
        fail("data id " + std::to_string(data_id) + ": cannot note its type");
    }
    known_type_[data_id] = type;
}

std::optional<std::string> HistoryStore::device_type(std::uint32_t data_id) {
    std::lock_guard<std::mutex> lock(mutex_);
    return stored_type(data_id);
}

}  // namespace devhost
