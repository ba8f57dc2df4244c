/*
 * Tallies a device's energy from its stored records a few pages at a time, decoding as few of them
 * as it can. next() reads pages and places the records in their buckets, take() holds rows back
 * until one has to be decoded, and settle() decodes that one and hands the tally the held rows and
 * then the point itself, so that rows reach it in stored order. Once a short page has ended the
 * reading, one more call to next() gives the JSON answer.
 */
#include "devhost/http/energy_query.h"

#include <cmath>

#include <json/value.h>

#include "devhost/format/json_text.h"
#include "devhost/format/time_text.h"
#include "devhost/history/history_time.h"

namespace devhost {

namespace {

// With 16 pages a piece, one call to next() reads at most 1024 rows.
constexpr int kEnergyPageRows = 64;
// Pages read before the server is let to serve others.
constexpr int kPagesAPiece = 16;

// A thousandth of the unit, a watt-hour of a kilowatt-hour: finer is the
// split's arithmetic, not the meter.
double rounded(double v, double to = 1000) { return std::round(v * to) / to; }

// The offset is asked for the instant itself, so a bucket's start and end can carry different ones
// across a clock change.
std::string time_text(std::int64_t epoch) { return rfc3339_text(epoch, utc_offset_at(epoch)); }

}  // namespace

EnergyStream::EnergyStream(HistoryPages& pages, RecordDecoder& decoder, std::string type,
                           std::uint32_t data_id, std::vector<EnergyCounter> counters,
                           EnergyBucket bucket, HistoryRange range, std::int64_t gap_seconds)
    : pages_(pages),
      decoder_(decoder),
      type_(std::move(type)),
      data_id_(data_id),
      counters_(std::move(counters)),
      bucket_(bucket),
      read_(range),
      gap_(gap_seconds),
      tally_(bucket, counters_.size(), gap_seconds, range.since, range.until) {
    // The steps into the kept buckets, from records up to a gap beyond them.
    if (read_.since) read_.since = *tally_.kept_from() - gap_;
    if (read_.until) read_.until = *tally_.kept_until() + gap_;
}

bool EnergyStream::next(std::string& out) {
    out.clear();
    if (done_) return false;
    // The answer has a call of its own: the call that ended the reading returned true with `out`
    // empty.
    if (read_all_) {
        out = answer();
        done_ = true;
        return true;
    }
    for (int p = 0; p < kPagesAPiece && !read_all_; ++p) {
        const std::vector<StoredRecord> page =
            pages_.page(data_id_, after_, read_, kEnergyPageRows);
        // A page short of 64 rows is the last one; a history of exactly 64 costs a second, empty
        // page.
        read_all_ = static_cast<int>(page.size()) < kEnergyPageRows;
        for (const StoredRecord& r : page) {
            // Moved on before the row can be skipped, or a page of skipped rows would be read
            // again without end.
            after_ = r.seq;
            const std::optional<PlacedTime> placed = place_stored_time(r.time, r.instant);
            if (!placed || (read_.since && placed->epoch < *read_.since) ||
                (read_.until && placed->epoch > *read_.until)) {
                continue;
            }
            // The zone's rules are asked once a bucket, not once a record.
            if (placed->epoch < current_[0] || placed->epoch >= current_[1]) {
                // Both ends start at 0, so the first record falls outside them whatever its time
                // and sets them.
                current_[0] = tally_.bucket_start(placed->epoch);
                current_[1] = tally_.next_start(current_[0]);
            }
            take({r, placed->epoch, current_[0]});
        }
    }
    if (read_all_) {
        // The last record is read, as the last of its bucket.
        if (!waiting_.empty()) {
            const Row last = waiting_.back();
            waiting_.pop_back();
            settle(last);
        }
    }
    return true;
}

void EnergyStream::take(Row row) {
    ++records_;
    const bool first = !last_row_;
    const bool new_bucket = last_row_ && last_row_->bucket != row.bucket;
    last_row_ = row;
    // With nothing waiting, the bucket before ended on a record that is already decoded.
    if (new_bucket && !waiting_.empty()) {
        // The last of the bucket before, then the first of this one.
        const Row before = waiting_.back();
        waiting_.pop_back();
        settle(before);
    }
    // At most 63 rows wait: the 64th after a settled one is decoded itself.
    if (first || new_bucket || waiting_.size() + 1 >= kStride) {
        settle(row);
        return;
    }
    waiting_.push_back(std::move(row));
}

// Gives all the counters or none: a record that fails to decode, or has no number for one of them,
// yields an empty vector.
std::vector<double> EnergyStream::counters_of(const StoredRecord& r) {
    std::vector<double> values;
    ++decoded_;
    try {
        const Json::Value snapshot = decoder_.snapshot(type_, r);
        for (const EnergyCounter& c : counters_) {
            const Json::Value& v = snapshot[c.name];
            if (!v.isNumeric()) break;
            values.push_back(v.asDouble());
        }
    } catch (const std::exception&) {
        values.clear();
    }
    if (values.size() != counters_.size()) {
        ++not_decoded_;
        values.clear();
    }
    return values;
}

void EnergyStream::settle(const Row& point) {
    const std::vector<double> values = counters_of(point.record);
    bool went_down = false;
    if (last_values_ && !values.empty()) {
        // Written as a negated >= so that a NaN counts as a drop too, and the rows between are
        // looked at.
        for (std::size_t c = 0; c < values.size(); ++c)
            went_down = went_down || !(values[c] >= (*last_values_)[c]);
    }
    for (const Row& w : waiting_) {
        // Without a drop a waiting row goes in with its time alone. After one, say from 500 to 20,
        // the waiting rows are decoded as well, to find where it fell.
        CounterReading between{w.at, {}};
        if (went_down) between.values = counters_of(w.record);
        tally_.add(between);
    }
    waiting_.clear();
    tally_.add({point.at, values});
    // A point without values leaves the earlier reading in place for the next comparison.
    if (!values.empty()) last_values_ = values;
}

std::string EnergyStream::answer() const {
    Json::Value a(Json::objectValue);
    a["data_id"] = data_id_;
    a["bucket"] = bucket_ == EnergyBucket::Hour ? "hour" : "day";
    a["gap_seconds"] = static_cast<Json::Int64>(gap_);
    a["records"] = static_cast<Json::UInt64>(records_);
    a["records_decoded"] = static_cast<Json::UInt64>(decoded_);
    a["records_not_decoded"] = static_cast<Json::UInt64>(not_decoded_);
    Json::Value& counters = a["counters"] = Json::Value(Json::arrayValue);
    Json::Value& units = a["units"] = Json::Value(Json::objectValue);
    for (const EnergyCounter& c : counters_) {
        Json::Value one;
        one["key"] = c.key;
        one["name"] = c.name;
        one["unit"] = c.unit;
        counters.append(one);
        units[c.key] = c.unit;
    }
    Json::Value& buckets = a["buckets"] = Json::Value(Json::arrayValue);
    for (const EnergyFigure& f : tally_.buckets()) {
        Json::Value b;
        b["start"] = time_text(f.start);
        b["end"] = time_text(f.end);
        b["seconds"] = static_cast<Json::Int64>(f.end - f.start);
        b["covered_seconds"] = static_cast<Json::Int64>(f.covered_seconds);
        // A day covered for 23 of its 24 hours gives 82800 / 86400, rounded to 0.958.
        b["complete"] =
            rounded(static_cast<double>(f.covered_seconds) / static_cast<double>(f.end - f.start));
        Json::Value resets(Json::objectValue);
        for (std::size_t c = 0; c < counters_.size(); ++c) {
            b[counters_[c].key] = rounded(f.energy[c]);
            if (f.resets[c] > 0) resets[counters_[c].key] = f.resets[c];
        }
        b["resets"] = resets;
        buckets.append(b);
    }
    return json_text(a) + "\n";
}

}  // namespace devhost
