// /api/v1/devices/{data_id}/history: the stored records of one device within
// a time range, decoded by its plug-in as `devhost history` prints them,
// read a page at a time so that a long history is streamed and no read
// holds the file for longer than one page takes; the fields asked for
// alone, and thinned to a number of points (history_thinning.h) when asked.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "devhost/history/history_store.h"
#include "devhost/history/record_decoder.h"
#include "devhost/http/history_thinning.h"

struct sqlite3;
struct sqlite3_stmt;

namespace devhost {

// Seconds since the epoch, both inclusive, as parse_time_bound reads them;
// none for open.
struct HistoryRange {
    std::optional<std::int64_t> since;
    std::optional<std::int64_t> until;
};

// What the file holds of one device: its records' count and the oldest
// and newest of them (none when it holds none).
struct HistoryExtent {
    std::int64_t records = 0;
    std::optional<PlacedTime> oldest;
    std::optional<PlacedTime> newest;
};

// What of each record an answer gives.
struct HistoryShape {
    std::vector<std::string> fields;    // empty: every member of the snapshot
    std::optional<std::size_t> points;  // none: every record, unthinned
};

// One read-only connection to the history file, apart from the writer's.
class HistoryPages {
public:
    explicit HistoryPages(const std::string& path);  // throws HistoryError
    ~HistoryPages();
    HistoryPages(const HistoryPages&) = delete;
    HistoryPages& operator=(const HistoryPages&) = delete;

    // At most `limit` records of the device after `after_seq`, oldest
    // first, whose stored times may lie within the range: the caller places
    // each to know (history_time.h).
    std::vector<StoredRecord> page(std::uint32_t data_id, std::int64_t after_seq,
                                   const HistoryRange& range, int limit);
    HistoryExtent extent(std::uint32_t data_id);

private:
    std::optional<PlacedTime> placed_row(std::uint32_t data_id, std::int64_t seq);

    std::string path_;
    sqlite3* db_ = nullptr;
    sqlite3_stmt* page_ = nullptr;
    sqlite3_stmt* count_ = nullptr;
    sqlite3_stmt* row_time_ = nullptr;
};

// The body of one history answer, piece by piece.
class HistoryStream {
public:
    enum class Format { Json, Csv };
    HistoryStream(HistoryPages& pages, RecordDecoder& decoder, std::string type,
                  std::uint32_t data_id, HistoryRange range, Format format,
                  HistoryShape shape = {});

    // The next piece of the body into `out`; false once the body is whole.
    // Throws HistoryError when the file cannot be read.
    bool next(std::string& out);

private:
    void row(const StoredRecord& r, const std::string& time, std::string& out);
    void thin(const StoredRecord& r, const PlacedTime& at);
    void thinned_body(std::string& out) const;

    HistoryPages& pages_;
    RecordDecoder& decoder_;
    std::string type_;
    std::uint32_t data_id_;
    HistoryRange range_;
    Format format_;
    std::int64_t after_ = 0;
    bool started_ = false;
    bool done_ = false;
    std::size_t rows_ = 0;
    std::vector<std::string> columns_;  // CSV: the fields, or the first decoded record's members
    HistoryShape shape_;
    std::int64_t thin_from_ = 0;  // the buckets' range, with points
    std::int64_t thin_to_ = 0;
    std::optional<HistoryThinning> thinning_;  // from the first record decoded
};

}  // namespace devhost
