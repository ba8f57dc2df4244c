#include "devhost/http/history_query.h"

#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "devhost/format/csv_text.h"
#include "devhost/format/json_text.h"
#include "devhost/format/number_text.h"
#include "devhost/format/time_text.h"
#include "devhost/history/history_time.h"
#include "devhost/history/sqlite_schema.h"
#include "devhost/history/sqlite_statement.h"
#include "devhost/http/snapshot_numbers.h"

namespace devhost {

namespace {

constexpr int kPageRows = 64;

// A mean of single-precision readings is written to the readings' own
// precision: its double's last digits say nothing of the meter.
std::string mean_text(double mean) {
    const auto f = static_cast<float>(mean);
    return number_text(std::isfinite(f) ? static_cast<double>(f) : mean);
}

std::string figure_text(const std::optional<FieldFigures>& f, int which, bool json) {
    if (!f) return json ? "null" : "";
    if (which == 0) return number_text(f->min);
    if (which == 2) return number_text(f->max);
    return mean_text(f->mean());
}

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
    const char* row_time =
        instants ? "SELECT record_time, record_utc FROM history WHERE data_id = ?1 AND seq = ?2"
                 : "SELECT record_time, NULL FROM history WHERE data_id = ?1 AND seq = ?2";
    if (sqlite3_prepare_v3(db_,
                           "SELECT count(*), min(seq), max(seq) FROM history WHERE data_id = ?1",
                           -1, SQLITE_PREPARE_PERSISTENT, &count_, nullptr) != SQLITE_OK ||
        sqlite3_prepare_v3(db_, row_time, -1, SQLITE_PREPARE_PERSISTENT, &row_time_, nullptr) !=
            SQLITE_OK) {
        const std::string why = sqlite3_errmsg(db_);
        sqlite3_finalize(page_);
        sqlite3_finalize(count_);
        sqlite3_close(db_);
        throw HistoryError(path + ": is not a history devhost can read: " + why);
    }
}

HistoryPages::~HistoryPages() {
    sqlite3_finalize(count_);
    sqlite3_finalize(row_time_);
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

HistoryExtent HistoryPages::extent(std::uint32_t data_id) {
    HistoryExtent e;
    std::int64_t oldest = 0;
    std::int64_t newest = 0;
    {
        StatementInUse in_use(count_);
        sqlite3_bind_int64(count_, 1, data_id);
        if (sqlite3_step(count_) != SQLITE_ROW) {
            throw HistoryError(path_ + ": cannot count the history: " + sqlite3_errmsg(db_));
        }
        e.records = sqlite3_column_int64(count_, 0);
        oldest = sqlite3_column_int64(count_, 1);
        newest = sqlite3_column_int64(count_, 2);
    }
    if (e.records > 0) {
        e.oldest = placed_row(data_id, oldest);
        e.newest = placed_row(data_id, newest);
    }
    return e;
}

std::optional<PlacedTime> HistoryPages::placed_row(std::uint32_t data_id, std::int64_t seq) {
    StatementInUse in_use(row_time_);
    sqlite3_bind_int64(row_time_, 1, data_id);
    sqlite3_bind_int64(row_time_, 2, seq);
    const int step = sqlite3_step(row_time_);
    if (step == SQLITE_DONE) return std::nullopt;
    if (step != SQLITE_ROW) {
        throw HistoryError(path_ + ": cannot read the history: " + sqlite3_errmsg(db_));
    }
    const unsigned char* t = sqlite3_column_text(row_time_, 0);
    std::optional<std::int64_t> instant;
    if (sqlite3_column_type(row_time_, 1) != SQLITE_NULL)
        instant = sqlite3_column_int64(row_time_, 1);
    return place_stored_time(t != nullptr ? reinterpret_cast<const char*>(t) : "", instant);
}

HistoryStream::HistoryStream(HistoryPages& pages, RecordDecoder& decoder, std::string type,
                             std::uint32_t data_id, HistoryRange range, Format format,
                             HistoryShape shape)
    : pages_(pages),
      decoder_(decoder),
      type_(std::move(type)),
      data_id_(data_id),
      range_(range),
      format_(format),
      columns_(shape.fields),
      shape_(std::move(shape)) {}

bool HistoryStream::next(std::string& out) {
    out.clear();
    if (done_) return false;
    if (!started_) {
        started_ = true;
        if (shape_.points) {
            // The buckets span the range asked for, or, where it is open,
            // what the file holds.
            const HistoryExtent e =
                range_.since && range_.until ? HistoryExtent{} : pages_.extent(data_id_);
            const std::int64_t from = range_.since.value_or(e.oldest ? e.oldest->epoch : 0);
            const std::int64_t to = range_.until.value_or(e.newest ? e.newest->epoch : from);
            thin_from_ = from;
            thin_to_ = std::max(from, to);
        } else if (format_ == Format::Json) {
            out += "[";
        }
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
        if (shape_.points) {
            if (placed) thin(r, *placed);
            continue;
        }
        row(r, placed ? rfc3339_text(placed->epoch, placed->offset_seconds) : r.time, out);
    }
    if (static_cast<int>(page.size()) < kPageRows) {
        done_ = true;
        if (shape_.points) {
            thinned_body(out);
            return true;
        }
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
            if (!shape_.fields.empty() && values.isObject()) {
                Json::Value picked(Json::objectValue);
                for (const std::string& f : shape_.fields) {
                    if (values.isMember(f)) picked[f] = values[f];
                }
                values = std::move(picked);
            }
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
        if (values.isObject() && shape_.fields.empty()) columns_ = values.getMemberNames();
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

void HistoryStream::thin(const StoredRecord& r, const PlacedTime& at) {
    std::vector<std::optional<double>> numbers;
    try {
        if (!columns_.empty()) {
            if (auto read = snapshot_numbers(decoder_.device_snapshot_text(type_, r), columns_))
                numbers = std::move(*read);
        }
        if (numbers.empty()) {
            const Json::Value values = decoder_.snapshot(type_, r);
            if (!values.isObject()) return;
            if (columns_.empty()) {
                // Every field then is every number the first decoded record has.
                for (const std::string& name : values.getMemberNames()) {
                    if (values[name].isNumeric() && !values[name].isBool())
                        columns_.push_back(name);
                }
            }
            numbers.resize(columns_.size());
            for (std::size_t i = 0; i < columns_.size(); ++i) {
                const Json::Value& v = values[columns_[i]];
                if (v.isNumeric() && !v.isBool()) numbers[i] = v.asDouble();
            }
        }
    } catch (const std::exception&) {
        return;  // a record not decoded has no values to give a bucket
    }
    if (!thinning_) thinning_.emplace(thin_from_, thin_to_, *shape_.points, columns_.size());
    thinning_->add(at, numbers);
}

void HistoryStream::thinned_body(std::string& out) const {
    const std::vector<ThinnedPoint> points =
        thinning_ ? thinning_->points() : std::vector<ThinnedPoint>{};
    const auto time = [](const PlacedTime& t) { return rfc3339_text(t.epoch, t.offset_seconds); };
    // A point's time lies midway between its first and last record.
    const auto middle = [](const ThinnedPoint& p) {
        return PlacedTime{p.first.epoch + (p.last.epoch - p.first.epoch) / 2,
                          p.first.offset_seconds};
    };
    if (format_ == Format::Csv) {
        out += "data_id,time,first,last,records";
        for (const std::string& c : columns_) {
            for (const char* end : {" min", " mean", " max"}) out += "," + csv_field(c + end);
        }
        out += "\n";
        const std::string id = std::to_string(data_id_);
        for (const ThinnedPoint& p : points) {
            out += id + "," + time(middle(p)) + "," + time(p.first) + "," + time(p.last) + "," +
                   std::to_string(p.records);
            for (const auto& f : p.fields) {
                for (int which = 0; which < 3; ++which) out += "," + figure_text(f, which, false);
            }
            out += "\n";
        }
        return;
    }
    out += "{\"data_id\":" + std::to_string(data_id_) + ",\"fields\":[";
    for (std::size_t i = 0; i < columns_.size(); ++i) {
        if (i > 0) out += ",";
        append_json_string(out, columns_[i]);
    }
    const bool thinned = thinning_ && thinning_->thinned();
    out += "],\"records\":" + std::to_string(thinning_ ? thinning_->records() : 0) +
           ",\"thinned\":" + (thinned ? "true" : "false") + ",\"points\":[";
    for (std::size_t n = 0; n < points.size(); ++n) {
        const ThinnedPoint& p = points[n];
        out += n == 0 ? "\n" : ",\n";
        out += "{\"time\":\"" + time(middle(p)) + "\",\"first\":\"" + time(p.first) +
               "\",\"last\":\"" + time(p.last) + "\",\"records\":" + std::to_string(p.records);
        const char* names[] = {",\"min\":[", ",\"mean\":[", ",\"max\":["};
        for (int which = 0; which < 3; ++which) {
            out += names[which];
            for (std::size_t i = 0; i < p.fields.size(); ++i) {
                if (i > 0) out += ",";
                out += figure_text(p.fields[i], which, true);
            }
            out += "]";
        }
        out += "}";
    }
    out += points.empty() ? "]}\n" : "\n]}\n";
}

}  // namespace devhost
