#include "devhost/history/sqlite_look.h"

#include <sys/stat.h>

#include <cstring>
#include <mutex>

#include <sqlite3.h>

namespace devhost {

namespace {

// Every file the look opens: the system's own, opened read-only, behind
// methods that refuse whatever would change it.
struct LookFile {
    sqlite3_file base;
    sqlite3_file* real;  // null: a log that is not there, seen as empty
};

sqlite3_file* real_of(sqlite3_file* f) { return reinterpret_cast<LookFile*>(f)->real; }

int look_close(sqlite3_file* f) {
    sqlite3_file* real = real_of(f);
    return real != nullptr && real->pMethods != nullptr ? real->pMethods->xClose(real) : SQLITE_OK;
}

int look_read(sqlite3_file* f, void* out, int amount, sqlite3_int64 offset) {
    sqlite3_file* real = real_of(f);
    if (real == nullptr) {
        std::memset(out, 0, static_cast<std::size_t>(amount));
        return SQLITE_IOERR_SHORT_READ;
    }
    return real->pMethods->xRead(real, out, amount, offset);
}

int look_write(sqlite3_file*, const void*, int, sqlite3_int64) { return SQLITE_READONLY; }
int look_truncate(sqlite3_file*, sqlite3_int64) { return SQLITE_READONLY; }
int look_sync(sqlite3_file*, int) { return SQLITE_OK; }

int look_size(sqlite3_file* f, sqlite3_int64* size) {
    sqlite3_file* real = real_of(f);
    if (real == nullptr) {
        *size = 0;
        return SQLITE_OK;
    }
    return real->pMethods->xFileSize(real, size);
}

int look_lock(sqlite3_file* f, int level) {
    sqlite3_file* real = real_of(f);
    return real != nullptr ? real->pMethods->xLock(real, level) : SQLITE_OK;
}

int look_unlock(sqlite3_file* f, int level) {
    sqlite3_file* real = real_of(f);
    return real != nullptr ? real->pMethods->xUnlock(real, level) : SQLITE_OK;
}

int look_reserved(sqlite3_file* f, int* reserved) {
    sqlite3_file* real = real_of(f);
    if (real == nullptr) {
        *reserved = 0;
        return SQLITE_OK;
    }
    return real->pMethods->xCheckReservedLock(real, reserved);
}

// None: a size hint would grow the file, a persisted log mode change it.
int look_control(sqlite3_file*, int, void*) { return SQLITE_NOTFOUND; }

int look_sector(sqlite3_file* f) {
    sqlite3_file* real = real_of(f);
    return real != nullptr ? real->pMethods->xSectorSize(real) : 4096;
}

int look_characteristics(sqlite3_file*) { return 0; }

// The shared index of a write-ahead log that another process has open: the
// index is not the file's content, and readers note in it which part of the
// log they read.
int look_shm_map(sqlite3_file* f, int region, int size, int extend, void volatile** out) {
    sqlite3_file* real = real_of(f);
    if (real == nullptr || real->pMethods->iVersion < 2) return SQLITE_IOERR_SHMMAP;
    return real->pMethods->xShmMap(real, region, size, extend, out);
}

int look_shm_lock(sqlite3_file* f, int offset, int n, int flags) {
    sqlite3_file* real = real_of(f);
    if (real == nullptr || real->pMethods->iVersion < 2) return SQLITE_IOERR_SHMLOCK;
    return real->pMethods->xShmLock(real, offset, n, flags);
}

void look_shm_barrier(sqlite3_file* f) {
    sqlite3_file* real = real_of(f);
    if (real != nullptr && real->pMethods->iVersion >= 2) real->pMethods->xShmBarrier(real);
}

// Never removed: it is another process's as well.
int look_shm_unmap(sqlite3_file* f, int /*remove*/) {
    sqlite3_file* real = real_of(f);
    return real != nullptr && real->pMethods->iVersion >= 2 ? real->pMethods->xShmUnmap(real, 0)
                                                            : SQLITE_OK;
}

const sqlite3_io_methods kLookMethods = {
    .iVersion = 2,
    .xClose = look_close,
    .xRead = look_read,
    .xWrite = look_write,
    .xTruncate = look_truncate,
    .xSync = look_sync,
    .xFileSize = look_size,
    .xLock = look_lock,
    .xUnlock = look_unlock,
    .xCheckReservedLock = look_reserved,
    .xFileControl = look_control,
    .xSectorSize = look_sector,
    .xDeviceCharacteristics = look_characteristics,
    .xShmMap = look_shm_map,
    .xShmLock = look_shm_lock,
    .xShmBarrier = look_shm_barrier,
    .xShmUnmap = look_shm_unmap,
    .xFetch = nullptr,
    .xUnfetch = nullptr,
};

sqlite3_vfs* system_vfs() {
    static sqlite3_vfs* const vfs = sqlite3_vfs_find(nullptr);
    return vfs;
}

int look_open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* f, int flags, int* out_flags) {
    auto* file = reinterpret_cast<LookFile*>(f);
    file->base.pMethods = nullptr;
    file->real = reinterpret_cast<sqlite3_file*>(file + 1);
    sqlite3_vfs* vfs = system_vfs();
    // The file itself is opened for writing where it may be, as the system's
    // locks that tell whether another process has it open need that; its
    // writes are refused all the same. Its logs are only read.
    const int kept = flags & ~(SQLITE_OPEN_READWRITE | SQLITE_OPEN_READONLY | SQLITE_OPEN_CREATE |
                               SQLITE_OPEN_EXCLUSIVE | SQLITE_OPEN_DELETEONCLOSE);
    const int mode =
        (flags & SQLITE_OPEN_MAIN_DB) != 0 ? SQLITE_OPEN_READWRITE : SQLITE_OPEN_READONLY;
    int got = 0;
    int rc = vfs->xOpen(vfs, name, file->real, kept | mode, &got);
    if (rc != SQLITE_OK) {
        // A write-ahead log that is not there is one with nothing in it.
        struct stat st {};
        if ((flags & SQLITE_OPEN_WAL) == 0 || name == nullptr || ::stat(name, &st) == 0) {
            return rc;
        }
        file->real = nullptr;
        rc = SQLITE_OK;
    }
    if (out_flags != nullptr) *out_flags = SQLITE_OPEN_READONLY | (flags & SQLITE_OPEN_WAL);
    file->base.pMethods = &kLookMethods;
    return rc;
}

int look_delete(sqlite3_vfs*, const char*, int) { return SQLITE_IOERR_DELETE; }

int look_access(sqlite3_vfs*, const char* name, int flags, int* result) {
    sqlite3_vfs* vfs = system_vfs();
    return vfs->xAccess(vfs, name, flags, result);
}

int look_full_path(sqlite3_vfs*, const char* name, int size, char* out) {
    sqlite3_vfs* vfs = system_vfs();
    return vfs->xFullPathname(vfs, name, size, out);
}

const char* kLookVfs = "devhost-untouched";

void register_look() {
    static std::once_flag once;
    std::call_once(once, [] {
        static sqlite3_vfs vfs = *system_vfs();
        vfs.iVersion = 1;  // the first version's methods only, each the system's
        vfs.szOsFile = static_cast<int>(sizeof(LookFile)) + system_vfs()->szOsFile;
        vfs.zName = kLookVfs;
        vfs.pNext = nullptr;
        vfs.xOpen = look_open;
        vfs.xDelete = look_delete;
        vfs.xAccess = look_access;
        vfs.xFullPathname = look_full_path;
        sqlite3_vfs_register(&vfs, 0);
    });
}

bool can_read(sqlite3* db) {
    return sqlite3_exec(db, "SELECT count(*) FROM sqlite_schema", nullptr, nullptr, nullptr) ==
           SQLITE_OK;
}

}  // namespace

void SqliteClose::operator()(sqlite3* db) const { sqlite3_close(db); }

SqliteConnection open_untouched(const std::string& path, int busy_ms, std::string& why) {
    register_look();
    const auto open = [&]() -> SqliteConnection {
        sqlite3* db = nullptr;
        const int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, kLookVfs);
        SqliteConnection owned(db);
        if (rc != SQLITE_OK) {
            why = db != nullptr ? sqlite3_errmsg(db) : "out of memory";
            return nullptr;
        }
        sqlite3_extended_result_codes(db, 1);
        return owned;
    };
    // Exclusive before the first read: the log's index is then built in
    // this process's memory, and no -shm is made beside the file.
    SqliteConnection db = open();
    if (!db) return nullptr;
    sqlite3_exec(db.get(), "PRAGMA locking_mode=EXCLUSIVE", nullptr, nullptr, nullptr);
    if (can_read(db.get()) || (sqlite3_extended_errcode(db.get()) & 0xff) != SQLITE_BUSY) return db;
    // Another process has the file open: its log's index is shared.
    db = open();
    if (!db) return nullptr;
    sqlite3_busy_timeout(db.get(), busy_ms);
    can_read(db.get());
    return db;
}

bool holds_nothing(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) != 0 || st.st_size == 0;
}

}  // namespace devhost
