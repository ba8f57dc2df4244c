// The controller's history: every record its devices store, in one SQLite
// file, with a bounded number of rows per device so that it fits the
// controller's flash.
//
//   history(data_id, seq, kind, record_time, record, record_utc), primary
//     key (data_id, seq); record_utc is the instant of record_time, null in
//     rows stored before devhost kept it (layout version 1)
//   device_type(data_id primary key, type): the plug-in type whose records
//     a data id's rows hold, as the controller last served it
//
// `seq` counts each device's records from 1, so that a device's newest row
// and the rows past its retention are found by seeking the primary key,
// never by scanning the table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace devhost {

// The message names the file and what went wrong.
class HistoryError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct StoredRecord {
    std::uint32_t data_id = 0;
    std::int64_t seq = 0;
    int kind = 0;
    std::string time;  // the record's own time: "2024-03-05 07:08:09"
    std::vector<unsigned char> bytes;
    // Seconds since the epoch of `time`; none in rows stored before devhost
    // kept it, whose local time alone is ambiguous where the clocks went back.
    std::optional<std::int64_t> instant;
};

// A record on its way into the file.
struct NewRecord {
    std::uint32_t data_id = 0;
    int kind = 0;
    std::vector<unsigned char> bytes;
    std::string type;  // the plug-in type of the device that stored it; "" unknown
    // When the device handed it over, seconds since the epoch: it tells
    // which of a local time that came twice the record's is. None: when
    // it is stored.
    std::optional<std::int64_t> handed_at = std::nullopt;
};

class HistoryStore {
public:
    enum class Access { ReadWrite, ReadOnly };

    // ReadWrite creates the file and its table when absent, and gives a
    // file of layout version 1 its record_utc column; ReadOnly opens only a
    // file that already holds history, of either version, and never
    // changes it.
    HistoryStore(std::string path, int keep_rows, Access access = Access::ReadWrite);
    ~HistoryStore();
    HistoryStore(const HistoryStore&) = delete;
    HistoryStore& operator=(const HistoryStore&) = delete;

    // Adds the records, each device's in the order given, notes the type
    // that stored them, and drops each device's rows beyond `keep_rows`, in
    // one transaction: after a crash or a failure the file holds either all
    // of it or none.
    void save_batch(const std::vector<NewRecord>& records);
    void save_batch(const NewRecord* records, std::size_t count);
    // A batch of one.
    void save(std::uint32_t data_id, int kind, const unsigned char* record, unsigned length);

    std::optional<StoredRecord> latest(std::uint32_t data_id);

    // Each device's rows oldest first, devices by data id; `last` > 0 keeps
    // each device's `last` newest.
    std::vector<StoredRecord> read(std::optional<std::uint32_t> data_id, std::int64_t last = 0);
    // The same rows in the same order, as far as each device's newest when
    // the read began, handed to `take` one at a time a page after the other:
    // a history of millions of rows is printed in constant memory, and no
    // read of the file is open while `take` runs, however long it takes.
    void each(std::optional<std::uint32_t> data_id, std::int64_t last,
              const std::function<void(const StoredRecord&)>& take);
    // The data ids that have rows, in order.
    std::vector<std::uint32_t> data_ids();

    // The type of the device whose records the data id's newest rows hold;
    // none for rows that devhost stored before it kept types.
    std::optional<std::string> device_type(std::uint32_t data_id);

    const std::string& path() const { return path_; }

private:
    bool has_table(const char* name);
    bool check_layout(bool may_create);  // true: the file is empty, the layout is to be made
    void change_layout(const std::function<void()>& change);
    void create_layout();
    void add_instants();
    void exec(const char* sql);
    [[noreturn]] void fail(const std::string& what) const;
    std::vector<StoredRecord> read_device(std::uint32_t data_id, std::int64_t last);
    // Every data id the file holds records of; the caller holds mutex_.
    std::vector<std::uint32_t> list_devices();
    std::optional<std::string> stored_type(std::uint32_t data_id);
    void note_type(std::uint32_t data_id, const std::string& type);
    std::int64_t newest_seq(std::uint32_t data_id);
    void store_batch(const NewRecord* first, std::size_t count, bool& full);
    void keep_room(std::int64_t commit);  // throws when a commit of that room may not be made
    // As far as the readers let it; true: whole, and the log cut to nothing.
    bool empty_log();

    std::string path_;
    int keep_rows_;
    sqlite3* db_ = nullptr;
    int layout_version_ = 0;
    // The history's writer and the link threads (each device's last record,
    // read before its first poll) share this one connection. SQLite lets
    // one writer at a time into a database however many connections there
    // are; with one connection a reader waits on this mutex for the batch
    // in progress instead of sleeping in SQLite's busy handler and retrying,
    // and the controller keeps a single page cache and one set of prepared
    // statements, which matters on the controller's small memory.
    std::mutex mutex_;
    // Each device's newest stored seq, looked up once: a batch then costs
    // its inserts and one prune per device. Forgotten after a rollback, as
    // the file no longer holds what it counted.
    std::unordered_map<std::uint32_t, std::int64_t> newest_seq_;
    // Each device's type as the file holds it, looked up once in the same way.
    std::unordered_map<std::uint32_t, std::string> known_type_;
    std::int64_t page_size_ = 4096;
    std::vector<sqlite3_stmt*> statements_;
    sqlite3_stmt* begin_ = nullptr;
    sqlite3_stmt* commit_ = nullptr;
    sqlite3_stmt* rollback_ = nullptr;
    sqlite3_stmt* last_seq_ = nullptr;
    sqlite3_stmt* insert_ = nullptr;
    sqlite3_stmt* prune_ = nullptr;
    sqlite3_stmt* newest_ = nullptr;
    sqlite3_stmt* devices_ = nullptr;
    sqlite3_stmt* type_of_ = nullptr;  // null in a read-only file written before types were kept
    sqlite3_stmt* set_type_ = nullptr;
    sqlite3_stmt* page_count_ = nullptr;
};

}  // namespace devhost
