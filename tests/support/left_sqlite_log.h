// Another program's SQLite file as that program leaves it when it dies in
// the middle of its work: a write-ahead log beside it that was never
// checkpointed, or a hot rollback journal of a transaction it never ended.
// The files are copied while the program's connection is still open, so
// the copy is what a crash would leave.
#pragma once

#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

enum class LeftLog { None, Wal, HotJournal };

inline const char* left_log_name(LeftLog log) {
    switch (log) {
        case LeftLog::None:
            return "no log";
        case LeftLog::Wal:
            return "a write-ahead log beside it";
        case LeftLog::HotJournal:
            return "a hot rollback journal beside it";
    }
    return "?";
}

// The file at `path`, made by running `sql`, with `log` beside it.
inline void make_sqlite_file(const std::string& path, const std::string& sql, LeftLog log) {
    const std::string scratch = path + ".scratch";
    sqlite3* db = nullptr;
    const auto run = [&](const std::string& text) {
        char* error = nullptr;
        if (sqlite3_exec(db, text.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
            const std::string why = error != nullptr ? error : "?";
            sqlite3_free(error);
            throw std::runtime_error(text + ": " + why);
        }
    };
    if (sqlite3_open(scratch.c_str(), &db) != SQLITE_OK) throw std::runtime_error(scratch);
    if (log == LeftLog::Wal) {
        // All of it in the log, none in the file: the file alone looks empty.
        run("PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0");
        run(sql);
    } else {
        run(sql);
    }
    if (log == LeftLog::HotJournal) {
        // Pages of the unfinished transaction spilled into the file, their
        // old content in the journal.
        run("PRAGMA cache_size=2; BEGIN; CREATE TABLE spilled (x);"
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 100) "
            "INSERT INTO spilled SELECT randomblob(1500) FROM n");
    }
    namespace fs = std::filesystem;
    fs::copy_file(scratch, path, fs::copy_options::overwrite_existing);
    for (const char* suffix : {"-wal", "-journal"}) {
        if (fs::exists(scratch + suffix)) {
            fs::copy_file(scratch + suffix, path + suffix, fs::copy_options::overwrite_existing);
        }
    }
    sqlite3_close(db);
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) fs::remove(scratch + suffix);
}

// The file and each log beside it, by size and digest of their bytes ("absent"
// for one that is not there): equal lists are equal bytes, and a difference
// shows short.
inline std::vector<std::string> sqlite_file_bytes(const std::string& path) {
    std::vector<std::string> out;
    for (const char* suffix : {"", "-wal", "-journal", "-shm"}) {
        std::ifstream in(path + suffix, std::ios::binary);
        if (!in) {
            out.push_back(std::string(suffix) + " absent");
            continue;
        }
        std::ostringstream s;
        s << in.rdbuf();
        const std::string bytes = s.str();
        out.push_back(std::string(suffix) + " " + std::to_string(bytes.size()) + " bytes, " +
                      std::to_string(std::hash<std::string>{}(bytes)));
    }
    return out;
}
