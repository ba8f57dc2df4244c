// The controller's history: every record its devices store, in one SQLite
// file, with a bounded number of rows per device so that it fits the
// controller's flash.
//
//   history(data_id, seq, kind, record_time, record, record_utc), primary
//     key (data_id, seq); record_utc is the instant of record_time, null in
//     rows stored before devhost kept it (layout version 1)
//   device_type(data_id primary key, type): the plug-in type whose records
//     a data id's rows hold, as the controller last served it
//   history_minute(data_id, minute, records, first_seq, last_seq, first_utc,
//     first_offset, last_utc, last_offset), primary key (data_id, minute):
//     per device and minute of the instant (record_utc / 60, floored), the
//     records summarised, their least and greatest seq, and the first and
//     last record's instant and UTC offset
//   history_summary(data_id, minute, member, count, min, max, sum, first,
//     last), primary key (data_id, minute, member): each number of those
//     records' snapshots, by member (history_member(id, name)); first and
//     last are the minute's first and last stored value, which gives an
//     energy counter's advance
//   history_summary_from(data_id primary key, minute): the summary holds a
//     device's minutes whole from this one on; before it (rows stored by a
//     devhost that kept no summary, or that none could be read of) the
//     records are to be read. No row: whole from the first.
// The summary is written in the transaction of its records (layout version
// 3) and goes with them: a minute goes once the retention has dropped its
// last record. A file of layout 1 or 2 is given the tables when opened to
// be written, its summary beginning at the minute after; the records before
// are read as they were until the retention drops them.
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
#include <utility>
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

// Each member of a record's snapshot that is a number, in its order.
using RecordNumbers = std::vector<std::pair<std::string, double>>;
// What reads a record's numbers for the summary, by the plug-in type that
// stored it; throws when it cannot (the record is then not summarised, and
// its minute is read from the records).
using NumberReader = std::function<RecordNumbers(const std::string& type, const StoredRecord&)>;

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

    // The summary's numbers come from `reader`, called on the thread that
    // saves, before the file is locked; without one no record is
    // summarised. Set before the first save.
    void summarise_with(NumberReader reader) { numbers_ = std::move(reader); }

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
    void create_summary();
    void add_summary();
    struct Prepared;
    void summarise(const NewRecord* first, const std::vector<Prepared>& prepared,
                   const std::vector<std::int64_t>& seqs);
    std::int64_t member_id(const std::string& name);
    void prune_summary(std::uint32_t data_id, std::int64_t up_to_seq);
    void exec(const char* sql);
    [[noreturn]] void fail(const std::string& what) const;
    std::vector<StoredRecord> read_device(std::uint32_t data_id, std::int64_t last);
    // Every data id the file holds records of; the caller holds mutex_.
    std::vector<std::uint32_t> list_devices();
    std::optional<std::string> stored_type(std::uint32_t data_id);
    void note_type(std::uint32_t data_id, const std::string& type);
    std::int64_t newest_seq(std::uint32_t data_id);
    void store_batch(const NewRecord* first, std::size_t count,
                     const std::vector<Prepared>& prepared, bool& full);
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
    // The summary's member ids by name, forgotten after a rollback like seqs.
    std::unordered_map<std::string, std::int64_t> member_ids_;
    NumberReader numbers_;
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
    sqlite3_stmt* add_minute_ = nullptr;
    sqlite3_stmt* add_figures_ = nullptr;
    sqlite3_stmt* add_member_ = nullptr;
    sqlite3_stmt* member_ = nullptr;
    sqlite3_stmt* summary_from_ = nullptr;
    sqlite3_stmt* prune_figures_ = nullptr;
    sqlite3_stmt* prune_minutes_ = nullptr;
};

}  // namespace devhost
