// /api/v1/devices/{data_id}/history: the stored records of one device within
// a time range, decoded by its plug-in as `devhost history` prints them,
// read a page at a time so that a long history is streamed and no read
// holds the file for longer than one page takes; the fields asked for
// alone, and thinned to a number of points (history_thinning.h) when asked.
#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <utility>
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

// One minute of a device's summary (history_store.h).
struct SummaryMinute {
    std::int64_t minute = 0;
    std::int64_t records = 0;
    std::int64_t first_seq = 0;
    std::int64_t last_seq = 0;
    PlacedTime first;
    PlacedTime last;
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
    std::vector<StoredRecord> page(
        std::uint32_t data_id, std::int64_t after_seq, const HistoryRange& range, int limit,
        std::int64_t up_to_seq = std::numeric_limits<std::int64_t>::max());
    HistoryExtent extent(std::uint32_t data_id);

    // Whether the file keeps a summary (layout version 3).
    bool summarised() const { return minutes_ != nullptr; }
    // The device's minutes from `first` to `last`, oldest first.
    std::vector<SummaryMinute> minutes(std::uint32_t data_id, std::int64_t first,
                                       std::int64_t last);
    // The minute from which its summary is whole; the least seq of the
    // minutes from then on (none: no minute), and its least seq stored.
    std::int64_t summary_from(std::uint32_t data_id);
    std::optional<std::int64_t> first_summarised_seq(std::uint32_t data_id, std::int64_t minute);
    std::optional<std::int64_t> oldest_seq(std::uint32_t data_id);
    // The members' names by id.
    std::vector<std::pair<std::int64_t, std::string>> members();
    // Each member's figures in the minutes from `first` to `last`, oldest
    // minute first, handed to `take(minute, member id, figures)`.
    void figures(std::uint32_t data_id, std::int64_t first, std::int64_t last,
                 const std::function<void(std::int64_t, std::int64_t, const FieldFigures&)>& take);

private:
    sqlite3_stmt* prepare(const char* sql);
    std::optional<PlacedTime> placed_row(std::uint32_t data_id, std::int64_t seq);

    std::string path_;
    sqlite3* db_ = nullptr;
    sqlite3_stmt* page_ = nullptr;
    sqlite3_stmt* count_ = nullptr;
    sqlite3_stmt* row_time_ = nullptr;
    sqlite3_stmt* oldest_ = nullptr;
    // Null in a file without the summary.
    sqlite3_stmt* minutes_ = nullptr;
    sqlite3_stmt* from_ = nullptr;
    sqlite3_stmt* first_seq_ = nullptr;
    sqlite3_stmt* members_ = nullptr;
    sqlite3_stmt* figures_ = nullptr;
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
    void thin_from_summary(std::int64_t from, std::int64_t to);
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
    BucketPlan plan_;                          // with points
    std::optional<HistoryThinning> thinning_;  // from the first record decoded
    // The seqs to read records of, inclusive: all of them, or, with the
    // summary, those of the minutes it does not hold whole, which are
    // `whole_` (sorted) and skipped.
    std::vector<std::pair<std::int64_t, std::int64_t>> windows_{
        {0, std::numeric_limits<std::int64_t>::max()}};
    std::size_t window_ = 0;
    std::vector<std::int64_t> whole_;
};

}  // namespace devhost
