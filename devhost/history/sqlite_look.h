// A look at an SQLite file that cannot change it: for deciding whether a
// file is devhost's before devhost opens it to write. An ordinary open of a
// file with a log left beside it applies the log first (a hot rollback
// journal is rolled back into the file, a write-ahead log checkpointed into
// it at the close), and another program's file would be changed by the very
// look that refuses it.
#pragma once

#include <memory>
#include <string>

struct sqlite3;

namespace devhost {

struct SqliteClose {
    void operator()(sqlite3* db) const;
};
using SqliteConnection = std::unique_ptr<sqlite3, SqliteClose>;

// A read-only connection to the file at `path` through which neither the
// file nor its -wal or -journal can be written, truncated or removed, and
// that creates no -shm beside a file that no other process has open. It
// sees what the file holds with its write-ahead log applied in memory. A
// hot rollback journal cannot be applied so: reading then fails with
// SQLITE_READONLY_ROLLBACK. A file another process holds is waited for up
// to `busy_ms`.
//
// Null with `why` set when SQLite cannot open even that.
SqliteConnection open_untouched(const std::string& path, int busy_ms, std::string& why);

// True when nothing or a file of no bytes is at `path`: there is nothing to
// look at, and SQLite itself drops a log beside an empty file.
bool holds_nothing(const std::string& path);

}  // namespace devhost
