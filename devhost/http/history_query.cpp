#include "devhost/http/history_query.h"

#include <sqlite3.h>

#include <algorithm>
#include <limits>

#include "devhost/format/csv_text.h"
#include "devhost/format/json_text.h"
#include "devhost/format/time_text.h"
#include "devhost/history/history_time.h"
#include "devhost/history/sqlite_schema.h"
#include "devhost/history/sqlite_statement.h"

namespace devhost {

namespace {

constexpr int kPageRows = 64;

}  // namespace

HistoryPages::HistoryPages(const std::string& path) : path_(path) {
    if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        const std::string why = db_ != nullptr ? sqlite3_errmsg(db_) : "out of memory";
        sqlite3_close(db_);
        throw HistoryError(path + ": cannot open the history to read it: " + why);
    }
    // The writer commits within milliseconds: a page waits for it rather
    // than failing.
    sqlite3_busy_timeout(db_, 2000);
    // A row with its instant is compared by it; one stored before devhost
    // kept instants (a file of layout version 1 that no devhost has opened
    // to write since) by its local time, and placed exactly after.
    const auto columns = column_names(db_, "history");
    const bool instants =
        columns && std::find(columns->begin(), columns->end(), "record_utc") != columns->end();
    const char* sql =
        instants
            ? "SELECT seq, kind, record_time, record, record_utc FROM history WHERE data_id = ?1 "
              "AND seq > ?2 AND CASE WHEN record_utc IS NULL THEN record_time >= ?3 AND "
              "record_time <= ?4 ELSE record_utc >= ?6 AND record_utc <= ?7 END "
              "ORDER BY seq LIMIT ?5"
            : "SELECT seq, kind, record_time, record, NULL FROM history WHERE data_id = ?1 "
              "AND seq > ?2 AND record_time >= ?3 AND record_time <= ?4 AND ?6 <= ?7 "
              "ORDER BY seq LIMIT ?5";
    if (sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &page_, nullptr) != SQLITE_OK) {
        const std::string why = sqlite3_errmsg(db_);
        sqlite3_close(db_);
        throw HistoryError(path + ": is not a history devhost can read: " + why);
    }
}

HistoryPages::~HistoryPages() {
    sqlite3_finalize(page_);
    sqlite3_close(db_);
}

std::vector<StoredRecord> HistoryPages::page(std::uint32_t data_id, std::int64_t after_seq,
                                             const HistoryRange& range, int limit) {
    StatementInUse in_use(page_);
    sqlite3_bind_int64(page_, 1, data_id);
    sqlite3_bind_int64(page_, 2, after_seq);
    // "" and "~" lie before and past any time a record can hold.
    const std::string from = range.since ? least_stored_time_from(*range.since) : "";
    const std::string to = range.until ? greatest_stored_time_until(*range.until) : "~";
    sqlite3_bind_text(page_, 3, from.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(page_, 4, to.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int(page_, 5, limit);
    sqlite3_bind_int64(page_, 6, range.since.value_or(std::numeric_limits<std::int64_t>::min()));
    sqlite3_bind_int64(page_, 7, range.until.value_or(std::numeric_limits<std::int64_t>::max()));
    std::vector<StoredRecord> out;
    int step = 0;
    while ((step = sqlite3_step(page_)) == SQLITE_ROW) {
        StoredRecord r;
        r.data_id = data_id;
        r.seq = sqlite3_column_int64(page_, 0);
        r.kind = sqlite3_column_int(page_, 1);
        if (const unsigned char* t = sqlite3_column_text(page_, 2)) {
            r.time = reinterpret_cast<const char*>(t);
        }
        const auto* bytes = static_cast<const unsigned char*>(sqlite3_column_blob(page_, 3));
        r.bytes.assign(bytes, bytes + sqlite3_column_bytes(page_, 3));
        if (sqlite3_column_type(page_, 4) != SQLITE_NULL)
            r.instant = sqlite3_column_int64(page_, 4);
        out.push_back(std::move(r));
    }
    if (step != SQLITE_DONE) {
        throw HistoryError(path_ + ": cannot read the history: " + sqlite3_errmsg(db_));
    }
    return out;
}

HistoryStream::HistoryStream(HistoryPages& pages, RecordDecoder& decoder, std::string type,
                             std::uint32_t data_id, HistoryRange range, Format format)
    : pages_(pages),
      decoder_(decoder),
      type_(std::move(type)),
      data_id_(data_id),
      range_(range),
      format_(format) {}

bool HistoryStream::next(std::string& out) {
    out.clear();
    if (done_) return false;
    if (!started_) {
        started_ = true;
        if (format_ == Format::Json) out += "[";
    }
    const std::vector<StoredRecord> page = pages_.page(data_id_, after_, range_, kPageRows);
    const bool bounded = range_.since || range_.until;
    for (const StoredRecord& r : page) {
        after_ = r.seq;
        const std::optional<PlacedTime> placed = place_stored_time(r.time, r.instant);
        // As `devhost history` selects: a record without a time of its own
        // is never within bounds.
        if (bounded && (!placed || (range_.since && placed->epoch < *range_.since) ||
                        (range_.until && placed->epoch > *range_.until))) {
            continue;
        }
        row(r, placed ? rfc3339_text(placed->epoch, placed->offset_seconds) : r.time, out);
    }
    if (static_cast<int>(page.size()) < kPageRows) {
        done_ = true;
        if (format_ == Format::Json) out += rows_ == 0 ? "]\n" : "\n]\n";
        if (format_ == Format::Csv && rows_ == 0) out += "data_id,time,error\n";
    }
    return true;
}

void HistoryStream::row(const StoredRecord& r, const std::string& time, std::string& out) {
    Json::Value values;
    std::string error;
    try {
        values = decoder_.snapshot(type_, r);
    } catch (const std::exception& e) {
        error = std::string("not decoded: ") + e.what();
    }
    const std::string id = std::to_string(r.data_id);
    if (format_ == Format::Json) {
        out += rows_ == 0 ? "\n" : ",\n";
        out += "{\"data_id\":" + id + ",\"seq\":" + std::to_string(r.seq) + ",\"time\":";
        append_json_string(out, time);
        if (error.empty()) {
            out += ",\"snapshot\":";
            append_json(out, values);
        } else {
            out += ",\"error\":";
            append_json_string(out, error);
        }
        out += "}";
        ++rows_;
        return;
    }
    if (rows_ == 0) {
        // The columns are the first record's members; a record decoded later
        // without one leaves it empty.
        if (values.isObject()) columns_ = values.getMemberNames();
        out += "data_id,time";
        for (const std::string& c : columns_) out += "," + csv_field(c);
        out += ",error\n";
    }
    out += id + "," + csv_field(time);
    for (const std::string& c : columns_) {
        out += ",";
        if (values.isObject() && values.isMember(c)) out += csv_value(values[c]);
    }
    out += "," + csv_field(error) + "\n";
    ++rows_;
}

}  // namespace devhost
