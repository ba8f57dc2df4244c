/*
 * Reads a device's stored records from the SQLite history page by page and writes them as JSON or
 * CSV, record by record or thinned to points. HistoryPages holds the read-only connection and its
 * prepared statements; HistoryStream::next() is called until it returns false and gives a piece of
 * the body at a time. For points, the first call plans the buckets and takes whole minutes from
 * the summary where it can; the records left in windows_ are then decoded, and the body is written
 * at the end. after_, window_, rows_ and thinning_ carry the state from call to call.
 */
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
#include "devhost/format/snapshot_numbers.h"

namespace devhost {

namespace {

// A page filled to this many rows is taken to have more behind it, and next() returns after it.
constexpr int kPageRows = 64;

// A mean of single-precision readings is written to the readings' own
// precision: its double's last digits say nothing of the meter.
std::string mean_text(double mean) {
    // A mean beyond a float's range, such as 1e39, is not finite as one and keeps its double.
    const auto f = static_cast<float>(mean);
    return number_text(std::isfinite(f) ? static_cast<double>(f) : mean);
}

// `which` is 0 for the least, 1 for the mean and 2 for the greatest. A field without figures is
// null in JSON and an empty cell in CSV, not 0.
std::string figure_text(const std::optional<FieldFigures>& f, int which, bool json) {
    if (!f) return json ? "null" : "";
    if (which == 0) return number_text(f->min);
    if (which == 2) return number_text(f->max);
    return mean_text(f->mean());
}

}  // namespace

// Each failure below frees what was opened before it throws, since the destructor does not run for
// an object whose constructor threw.
HistoryPages::HistoryPages(const std::string& path) : path_(path) {
    if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        const std::string why = db_ != nullptr ? sqlite3_errmsg(db_) : "out of memory";
        // SQLite can hand out a connection even when opening fails, and it has to be closed;
        // closing a null one does nothing. The message is copied first, as it belongs to the
        // connection.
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
    // Both texts use the same eight parameters, so page() binds them without asking which it has.
    // In the second, ?6 <= ?7 tests just that the bounds are in order, and a NULL stands where the
    // instant would be.
    const char* sql =
        instants
            ? "SELECT seq, kind, record_time, record, record_utc FROM history WHERE data_id = ?1 "
              "AND seq > ?2 AND CASE WHEN record_utc IS NULL THEN record_time >= ?3 AND "
              "record_time <= ?4 ELSE record_utc >= ?6 AND record_utc <= ?7 END "
              "AND seq <= ?8 ORDER BY seq LIMIT ?5"
            : "SELECT seq, kind, record_time, record, NULL FROM history WHERE data_id = ?1 "
              "AND seq > ?2 AND record_time >= ?3 AND record_time <= ?4 AND ?6 <= ?7 "
              "AND seq <= ?8 ORDER BY seq LIMIT ?5";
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
        // The statement that failed is null, and finalizing a null does nothing. row_time_ is
        // prepared last, so on this path it holds nothing to free.
        const std::string why = sqlite3_errmsg(db_);
        sqlite3_finalize(page_);
        sqlite3_finalize(count_);
        sqlite3_close(db_);
        throw HistoryError(path + ": is not a history devhost can read: " + why);
    }
    // From here on prepare() throws by itself, so the cleaning up is gathered in the catch.
    try {
        oldest_ = prepare("SELECT min(seq) FROM history WHERE data_id = ?1");
        const auto summary = column_names(db_, "history_summary");
        // A file without the summary's table gets none of the five statements below, and next()
        // asks summarised() before it turns to them.
        if (summary && !summary->empty()) {
            minutes_ = prepare(
                "SELECT minute, records, first_seq, last_seq, first_utc, first_offset, last_utc, "
                "last_offset FROM history_minute WHERE data_id = ?1 AND minute >= ?2 AND "
                "minute <= ?3 ORDER BY minute");
            from_ = prepare("SELECT minute FROM history_summary_from WHERE data_id = ?1");
            first_seq_ = prepare(
                "SELECT min(first_seq) FROM history_minute WHERE data_id = ?1 AND minute >= ?2");
            members_ = prepare("SELECT id, name FROM history_member");
            figures_ = prepare(
                "SELECT minute, member, count, min, max, sum FROM history_summary "
                "WHERE data_id = ?1 AND minute >= ?2 AND minute <= ?3 ORDER BY minute");
        }
    } catch (...) {
        // Statements not yet reached are in the list too, which relies on these members being null
        // until prepared.
        for (sqlite3_stmt* st :
             {page_, count_, row_time_, oldest_, minutes_, from_, first_seq_, members_, figures_}) {
            sqlite3_finalize(st);
        }
        sqlite3_close(db_);
        throw;
    }
}

HistoryPages::~HistoryPages() {
    // The statements go first: sqlite3_close() refuses to close a connection that still has some.
    for (sqlite3_stmt* s :
         {page_, count_, row_time_, oldest_, minutes_, from_, first_seq_, members_, figures_}) {
        sqlite3_finalize(s);
    }
    sqlite3_close(db_);
}

// Leaves the connection open when it throws; the constructor's catch closes it.
sqlite3_stmt* HistoryPages::prepare(const char* sql) {
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &s, nullptr) != SQLITE_OK) {
        throw HistoryError(path_ + ": is not a history devhost can read: " + sqlite3_errmsg(db_));
    }
    return s;
}

// `first` and `last` are minute numbers, not seconds, and both are included: minute 10 spans the
// seconds 600 to 659. The result ascends by minute, which thin_from_summary() builds on.
std::vector<SummaryMinute> HistoryPages::minutes(std::uint32_t data_id, std::int64_t first,
                                                 std::int64_t last) {
    std::vector<SummaryMinute> out;
    StatementInUse in_use(minutes_);
    sqlite3_bind_int64(minutes_, 1, data_id);
    sqlite3_bind_int64(minutes_, 2, first);
    sqlite3_bind_int64(minutes_, 3, last);
    int step = 0;
    while ((step = sqlite3_step(minutes_)) == SQLITE_ROW) {
        SummaryMinute m;
        m.minute = sqlite3_column_int64(minutes_, 0);
        m.records = sqlite3_column_int64(minutes_, 1);
        m.first_seq = sqlite3_column_int64(minutes_, 2);
        m.last_seq = sqlite3_column_int64(minutes_, 3);
        m.first = {sqlite3_column_int64(minutes_, 4),
                   static_cast<long>(sqlite3_column_int64(minutes_, 5))};
        m.last = {sqlite3_column_int64(minutes_, 6),
                  static_cast<long>(sqlite3_column_int64(minutes_, 7))};
        out.push_back(m);
    }
    // The loop also ends on an error, such as a lock held past the timeout. Throwing keeps a list
    // cut short from passing for a whole one.
    if (step != SQLITE_DONE) {
        throw HistoryError(path_ + ": cannot read the history's summary: " + sqlite3_errmsg(db_));
    }
    return out;
}

namespace {

// The first column of the statement's one row; none when it is null or
// there is no row.
std::optional<std::int64_t> single_number(sqlite3* db, sqlite3_stmt* s, const std::string& path) {
    // min() over no rows still gives a row, holding null, while a plain SELECT that matches
    // nothing gives none at all. Both come out as no number.
    const int step = sqlite3_step(s);
    if (step == SQLITE_DONE) return std::nullopt;
    if (step != SQLITE_ROW) {
        throw HistoryError(path + ": cannot read the history: " + sqlite3_errmsg(db));
    }
    if (sqlite3_column_type(s, 0) == SQLITE_NULL) return std::nullopt;
    return sqlite3_column_int64(s, 0);
}

}  // namespace

std::int64_t HistoryPages::summary_from(std::uint32_t data_id) {
    StatementInUse in_use(from_);
    sqlite3_bind_int64(from_, 1, data_id);
    // With no start noted for the device, the least number lets any minute pass the test `minute
    // >= whole_from`.
    return single_number(db_, from_, path_).value_or(std::numeric_limits<std::int64_t>::min());
}

std::optional<std::int64_t> HistoryPages::first_summarised_seq(std::uint32_t data_id,
                                                               std::int64_t minute) {
    StatementInUse in_use(first_seq_);
    sqlite3_bind_int64(first_seq_, 1, data_id);
    sqlite3_bind_int64(first_seq_, 2, minute);
    return single_number(db_, first_seq_, path_);
}

std::optional<std::int64_t> HistoryPages::oldest_seq(std::uint32_t data_id) {
    StatementInUse in_use(oldest_);
    sqlite3_bind_int64(oldest_, 1, data_id);
    return single_number(db_, oldest_, path_);
}

std::vector<std::pair<std::int64_t, std::string>> HistoryPages::members() {
    std::vector<std::pair<std::int64_t, std::string>> out;
    StatementInUse in_use(members_);
    int step = 0;
    while ((step = sqlite3_step(members_)) == SQLITE_ROW) {
        const unsigned char* name = sqlite3_column_text(members_, 1);
        out.emplace_back(sqlite3_column_int64(members_, 0),
                         name != nullptr ? reinterpret_cast<const char*>(name) : "");
    }
    if (step != SQLITE_DONE) {
        throw HistoryError(path_ + ": cannot read the history's summary: " + sqlite3_errmsg(db_));
    }
    return out;
}

// Calls `take` while the statement is being stepped, so `take` must not call figures() again. Rows
// come in order of minute; within a minute the order of the members is not fixed.
void HistoryPages::figures(
    std::uint32_t data_id, std::int64_t first, std::int64_t last,
    const std::function<void(std::int64_t, std::int64_t, const FieldFigures&)>& take) {
    StatementInUse in_use(figures_);
    sqlite3_bind_int64(figures_, 1, data_id);
    sqlite3_bind_int64(figures_, 2, first);
    sqlite3_bind_int64(figures_, 3, last);
    int step = 0;
    while ((step = sqlite3_step(figures_)) == SQLITE_ROW) {
        FieldFigures f;
        f.count = static_cast<std::size_t>(sqlite3_column_int64(figures_, 2));
        f.min = sqlite3_column_double(figures_, 3);
        f.max = sqlite3_column_double(figures_, 4);
        f.sum = sqlite3_column_double(figures_, 5);
        take(sqlite3_column_int64(figures_, 0), sqlite3_column_int64(figures_, 1), f);
    }
    if (step != SQLITE_DONE) {
        throw HistoryError(path_ + ": cannot read the history's summary: " + sqlite3_errmsg(db_));
    }
}

// Gives up to `limit` records with after_seq < seq <= up_to_seq, in order of seq. A row without an
// instant is chosen by its local time, which is not exact, so callers compare the placed time with
// the range once more.
std::vector<StoredRecord> HistoryPages::page(std::uint32_t data_id, std::int64_t after_seq,
                                             const HistoryRange& range, int limit,
                                             std::int64_t up_to_seq) {
    StatementInUse in_use(page_);
    sqlite3_bind_int64(page_, 1, data_id);
    sqlite3_bind_int64(page_, 2, after_seq);
    // "" and "~" lie before and past any time a record can hold.
    const std::string from = range.since ? least_stored_time_from(*range.since) : "";
    const std::string to = range.until ? greatest_stored_time_until(*range.until) : "~";
    // SQLite takes its own copies, since the statement keeps its bindings after these strings are
    // gone.
    sqlite3_bind_text(page_, 3, from.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(page_, 4, to.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int(page_, 5, limit);
    // An open end is bound as the least or greatest number, so that one SQL text serves bounded
    // and open ranges alike.
    sqlite3_bind_int64(page_, 6, range.since.value_or(std::numeric_limits<std::int64_t>::min()));
    sqlite3_bind_int64(page_, 7, range.until.value_or(std::numeric_limits<std::int64_t>::max()));
    sqlite3_bind_int64(page_, 8, up_to_seq);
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
        // The blob is asked for before its length, the order SQLite advises. An empty one is a
        // null pointer with 0 bytes, which leaves r.bytes empty.
        const auto* bytes = static_cast<const unsigned char*>(sqlite3_column_blob(page_, 3));
        r.bytes.assign(bytes, bytes + sqlite3_column_bytes(page_, 3));
        // Read as a number, a null would be 0, an instant in 1970; left unset, it makes the record
        // be placed by its local time.
        if (sqlite3_column_type(page_, 4) != SQLITE_NULL)
            r.instant = sqlite3_column_int64(page_, 4);
        out.push_back(std::move(r));
    }
    if (step != SQLITE_DONE) {
        throw HistoryError(path_ + ": cannot read the history: " + sqlite3_errmsg(db_));
    }
    return out;
}

// The oldest and newest are the ends by seq, not by time. After the clock was set back the newest
// may carry the earlier time, which next() allows for.
HistoryExtent HistoryPages::extent(std::uint32_t data_id) {
    HistoryExtent e;
    std::int64_t oldest = 0;
    std::int64_t newest = 0;
    {
        // The block ends the use of count_ before placed_row() steps a statement of its own.
        StatementInUse in_use(count_);
        sqlite3_bind_int64(count_, 1, data_id);
        if (sqlite3_step(count_) != SQLITE_ROW) {
            throw HistoryError(path_ + ": cannot count the history: " + sqlite3_errmsg(db_));
        }
        e.records = sqlite3_column_int64(count_, 0);
        oldest = sqlite3_column_int64(count_, 1);
        newest = sqlite3_column_int64(count_, 2);
    }
    // Without records min and max are null and read as 0, which is no row to look up.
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
    // A row that has gone since extent() counted has no time, and that is not an error.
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

// columns_ copies the fields that shape_ then moves away. Members are initialised in the order the
// class declares them, so columns_ has to be declared ahead of shape_.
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

// For points, `out` stays empty until the call that finishes the reading, which writes the whole
// body. For records, a piece holds the rows of the pages read in that call.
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
            // With an open range and nothing stored, both ends become 0.
            const std::int64_t from = range_.since.value_or(e.oldest ? e.oldest->epoch : 0);
            // The extent's ends go by seq, so the newest record's time can lie before `from`;
            // max() keeps the range from running backwards.
            const std::int64_t to =
                std::max(from, range_.until.value_or(e.newest ? e.newest->epoch : from));
            plan_ = plan_buckets(from, to, *shape_.points);
            if (plan_.minutes && pages_.summarised()) thin_from_summary(from, to);
        } else if (format_ == Format::Json) {
            out += "[";
        }
    }
    const bool bounded = range_.since || range_.until;
    for (;;) {
        const auto [window_from, window_to] = windows_[window_];
        // The page begins after the seq it is given, hence the - 1 to let in the window's own
        // first record. In a window from 101 to 300, a first page of the records 101 to 164 sets
        // after_ to 164, and the next goes on from there.
        const std::vector<StoredRecord> page =
            pages_.page(data_id_, std::max(after_, window_from - 1), range_, kPageRows, window_to);
        for (const StoredRecord& r : page) {
            after_ = r.seq;
            const std::optional<PlacedTime> placed = place_stored_time(r.time, r.instant);
            // As `devhost history` selects: a record without a time of its
            // own is never within bounds.
            if (bounded && (!placed || (range_.since && placed->epoch < *range_.since) ||
                            (range_.until && placed->epoch > *range_.until))) {
                continue;
            }
            // A record without a placed time belongs to no bucket and is left out of the points,
            // though row() would still list it.
            if (shape_.points) {
                // The minutes the summary gave are not counted twice.
                if (placed &&
                    !std::binary_search(whole_.begin(), whole_.end(), minute_of(placed->epoch))) {
                    thin(r, *placed);
                }
                continue;
            }
            // A record that cannot be placed is shown with its time as stored, without an offset.
            row(r, placed ? rfc3339_text(placed->epoch, placed->offset_seconds) : r.time, out);
        }
        // window_ stays as it is, so the next call goes on in the same window; a window of exactly
        // 64 records takes one more, empty page.
        if (static_cast<int>(page.size()) == kPageRows) return true;
        // An empty piece would end the body early.
        if (++window_ < windows_.size()) {
            // For points nothing is in `out` yet, so the windows follow one another within this
            // call until a page comes back full.
            if (out.empty()) continue;
            return true;
        }
        break;
    }
    done_ = true;
    if (shape_.points) {
        thinned_body(out);
        return true;
    }
    // row() puts the separator ahead of a record, so only the end is missing here: no records give
    // "[]", and after records the bracket stands on a line of its own.
    if (format_ == Format::Json) out += rows_ == 0 ? "]\n" : "\n]\n";
    // row() writes the heading with the first record; an answer without records gets one here.
    if (format_ == Format::Csv && rows_ == 0) out += "data_id,time,error\n";
    return true;
}

// A record that cannot be decoded still gets its row, with the error in place of the values, so
// that one bad record does not end the answer.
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
            // A field asked for that the record lacks is left out. Without the isMember() test,
            // reading it would add it as null.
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
        // Each field appended after its comma: "," + csv_field() is an insert
        // at 0, which GCC 12 at -O3 takes for an overlapping copy (-Wrestrict).
        for (const std::string& c : columns_) (out += ',') += csv_field(c);
        out += ",error\n";
    }
    out += id + "," + csv_field(time);
    // A cell is written for each column even when it has no value, so that the error stays under
    // its heading.
    for (const std::string& c : columns_) {
        out += ",";
        if (values.isObject() && values.isMember(c)) out += csv_value(values[c]);
    }
    out += "," + csv_field(error) + "\n";
    ++rows_;
}

// Once the columns are known, their numbers are first sought in the device's snapshot text. Where
// that gives none, or the columns are still to be found, the record is decoded in full.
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
                    // A true or false is not a figure to take a mean of, whatever isNumeric() says
                    // of it.
                    if (values[name].isNumeric() && !values[name].isBool())
                        columns_.push_back(name);
                }
            }
            // resize() leaves the places unset, so a member that is missing or no number does not
            // count as 0.
            numbers.resize(columns_.size());
            for (std::size_t i = 0; i < columns_.size(); ++i) {
                const Json::Value& v = values[columns_[i]];
                if (v.isNumeric() && !v.isBool()) numbers[i] = v.asDouble();
            }
        }
    } catch (const std::exception&) {
        return;  // a record not decoded has no values to give a bucket
    }
    // Made with the first record that gave numbers, as the count of columns is not known earlier,
    // unless thin_from_summary() has already made it.
    if (!thinning_) thinning_.emplace(plan_, columns_.size());
    thinning_->add(at, numbers);
}

// The minutes of the range that the summary holds whole are taken from it,
// and only the rest of the records are decoded: the range's ragged ends,
// a minute the retention has begun to drop, and what was stored before
// the summary began. A range of no more records than points is read from
// its records, a point each, as without a summary.
void HistoryStream::thin_from_summary(std::int64_t from, std::int64_t to) {
    const std::vector<SummaryMinute> minutes =
        pages_.minutes(data_id_, minute_of(from), minute_of(to));
    std::int64_t records = 0;
    for (const SummaryMinute& m : minutes) records += m.records;
    if (records <= static_cast<std::int64_t>(*shape_.points)) return;
    const std::int64_t whole_from = pages_.summary_from(data_id_);
    const std::int64_t oldest = pages_.oldest_seq(data_id_).value_or(0);
    std::vector<const SummaryMinute*> whole;
    std::vector<std::pair<std::int64_t, std::int64_t>> windows;
    for (const SummaryMinute& m : minutes) {
        // A minute counts as whole when the summary covers it, its first record is still stored
        // and its 60 seconds lie within the range. From 605 to 779, minute 10 (600 to 659) is
        // ragged, while 11 and 12 (720 to 779) are whole; with an end at 778, 12 would be ragged
        // too.
        if (m.minute >= whole_from && m.first_seq >= oldest && m.minute * 60 >= from &&
            m.minute * 60 + 59 <= to) {
            whole.push_back(&m);
        } else {
            // The window goes by seq and may enclose records of a whole minute, if the clock was
            // set back; next() passes those over by whole_.
            windows.emplace_back(m.first_seq, m.last_seq);
        }
    }
    // Returning before windows_ is touched leaves the whole range to be read from its records.
    if (whole.empty()) return;
    // Records from before the summary have no minute to give a window, so one is opened up to the
    // first summarised record: if that is 5001, the window is 0 to 5000.
    if (minute_of(from) < whole_from) {
        const std::optional<std::int64_t> summarised =
            pages_.first_summarised_seq(data_id_, whole_from);
        windows.emplace_back(
            0, summarised ? *summarised - 1 : std::numeric_limits<std::int64_t>::max());
    }
    // In order and apart: each record is read once.
    std::sort(windows.begin(), windows.end());
    windows_.clear();
    for (const auto& w : windows) {
        // The + 1 joins windows that merely touch: 0 to 5000 takes in 4990 to 5100 and becomes 0
        // to 5100, and 5101 to 5200 then joins it as well.
        if (!windows_.empty() && w.first <= windows_.back().second + 1) {
            windows_.back().second = std::max(windows_.back().second, w.second);
        } else {
            windows_.push_back(w);
        }
    }
    // next() looks at a window before it asks whether there is another, so one has to exist. No
    // seq lies up to -1, so its page comes back empty and ends the reading.
    if (windows_.empty()) windows_.emplace_back(0, -1);  // nothing left to read

    // Fields by the members' ids; every number the summary holds when none
    // were named.
    const auto members = pages_.members();
    std::int64_t most_id = 0;
    for (const auto& [id, name] : members) most_id = std::max(most_id, id);
    // A table from member id to column, -1 for a member that has none. Ids 1, 4 and 9 make ten
    // entries.
    std::vector<int> field_of(static_cast<std::size_t>(most_id) + 1, -1);
    if (columns_.empty()) {
        std::vector<bool> present(field_of.size(), false);
        // A first pass over the figures finds which members occur between the first and last whole
        // minute, so that no column is made for the others. An id above those members() gave, as
        // one added since would have, is passed over rather than written beyond the vector.
        pages_.figures(data_id_, whole.front()->minute, whole.back()->minute,
                       [&](std::int64_t, std::int64_t member, const FieldFigures&) {
                           if (member >= 0 && member <= most_id)
                               present[static_cast<std::size_t>(member)] = true;
                       });
        for (const auto& [id, name] : members) {
            if (present[static_cast<std::size_t>(id)]) columns_.push_back(name);
        }
        // By name, so that the order of the columns does not hang on the ids.
        std::sort(columns_.begin(), columns_.end());
    }
    // A field the summary does not know keeps its column and has no figures from these minutes.
    for (const auto& [id, name] : members) {
        const auto at = std::find(columns_.begin(), columns_.end(), name);
        if (at != columns_.end())
            field_of[static_cast<std::size_t>(id)] = static_cast<int>(at - columns_.begin());
    }
    // Made before any record is read, so that thin() adds the remaining records to the same
    // buckets and columns.
    thinning_.emplace(plan_, columns_.size());
    std::size_t next = 0;  // the whole minute the figures have reached
    std::vector<std::optional<FieldFigures>> fields(columns_.size());
    // Hands over the minutes before `upto`, then clears the fields, or a member missing from the
    // next minute would keep the figures of this one.
    const auto flush = [&](std::size_t upto) {
        for (; next < upto; ++next) {
            const SummaryMinute& m = *whole[next];
            thinning_->add_folded(m.first, m.last, static_cast<std::size_t>(m.records), fields);
            fields.assign(columns_.size(), std::nullopt);
        }
    };
    // Walks the figures and the whole minutes side by side, both ascending. With 11, 12 and 14
    // whole, the first figure of 14 makes 11 and 12 go out, if they have not yet, and then begins
    // the fields of 14.
    pages_.figures(data_id_, whole.front()->minute, whole.back()->minute,
                   [&](std::int64_t minute, std::int64_t member, const FieldFigures& f) {
                       // Minutes before this one are complete.
                       while (next < whole.size() && whole[next]->minute < minute) flush(next + 1);
                       // A minute between whole ones that is not whole itself is passed over here,
                       // as next() decodes its records.
                       if (next >= whole.size() || whole[next]->minute != minute) return;
                       if (member < 0 || member > most_id) return;
                       const int field = field_of[static_cast<std::size_t>(member)];
                       if (field >= 0) fields[static_cast<std::size_t>(field)] = f;
                   });
    // No later figure comes to push the last minute out. Whole minutes without any figures go too,
    // so that their records are still counted.
    flush(whole.size());
    // Stays ascending, as minutes() gave them; the binary search in next() depends on it.
    for (const SummaryMinute* m : whole) whole_.push_back(m->minute);
}

void HistoryStream::thinned_body(std::string& out) const {
    // thinning_ is unset when no record gave numbers; the body then has no points and 0 records.
    const std::vector<ThinnedPoint> points =
        thinning_ ? thinning_->points() : std::vector<ThinnedPoint>{};
    const auto time = [](const PlacedTime& t) { return rfc3339_text(t.epoch, t.offset_seconds); };
    // A point's time lies midway between its first and last record.
    const auto middle = [](const ThinnedPoint& p) {
        // Half a second is dropped: a first record at 1000 and a last at 1061 give 1030. The
        // offset is the first record's, even if the clock changed between the two.
        return PlacedTime{p.first.epoch + (p.last.epoch - p.first.epoch) / 2,
                          p.first.offset_seconds};
    };
    if (format_ == Format::Csv) {
        out += "data_id,time,first,last,records";
        for (const std::string& c : columns_) {
            // Three columns a field, in the order in which `which` counts below; the two have to
            // change together.
            for (const char* end : {" min", " mean", " max"}) (out += ',') += csv_field(c + end);
        }
        out += "\n";
        const std::string id = std::to_string(data_id_);
        for (const ThinnedPoint& p : points) {
            out += id + "," + time(middle(p)) + "," + time(p.first) + "," + time(p.last) + "," +
                   std::to_string(p.records);
            for (const auto& f : p.fields) {
                for (int which = 0; which < 3; ++which)
                    (out += ',') += figure_text(f, which, false);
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
        // In the order of `which` too. A value's place in these arrays is its field's place in
        // "fields", so a missing figure is written as null rather than left out.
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
