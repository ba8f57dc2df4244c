#include "devhost/http/energy_query.h"

#include <cmath>

#include <json/value.h>

#include "devhost/format/json_text.h"
#include "devhost/format/time_text.h"
#include "devhost/history/history_time.h"

namespace devhost {

namespace {

constexpr int kPageRows = 64;
// Pages read before the server is let to serve others.
constexpr int kPagesAPiece = 16;

// A thousandth of the unit, a watt-hour of a kilowatt-hour: finer is the
// split's arithmetic, not the meter.
double rounded(double v, double to = 1000) { return std::round(v * to) / to; }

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
    if (read_all_) {
        out = answer();
        done_ = true;
        return true;
    }
    for (int p = 0; p < kPagesAPiece && !read_all_; ++p) {
        const std::vector<StoredRecord> page = pages_.page(data_id_, after_, read_, kPageRows);
        read_all_ = static_cast<int>(page.size()) < kPageRows;
        for (const StoredRecord& r : page) {
            after_ = r.seq;
            const std::optional<PlacedTime> placed = place_stored_time(r.time, r.instant);
            if (!placed || (read_.since && placed->epoch < *read_.since) ||
                (read_.until && placed->epoch > *read_.until)) {
                continue;
            }
            CounterReading reading{placed->epoch, {}};
            try {
                const Json::Value snapshot = decoder_.snapshot(type_, r);
                for (const EnergyCounter& c : counters_) {
                    const Json::Value& v = snapshot[c.name];
                    if (!v.isNumeric()) break;
                    reading.values.push_back(v.asDouble());
                }
            } catch (const std::exception&) {
                reading.values.clear();
            }
            if (reading.values.size() != counters_.size()) {
                ++passed_over_;
                continue;
            }
            tally_.add(reading);
            ++records_;
        }
    }
    return true;
}

std::string EnergyStream::answer() const {
    Json::Value a(Json::objectValue);
    a["data_id"] = data_id_;
    a["bucket"] = bucket_ == EnergyBucket::Hour ? "hour" : "day";
    a["gap_seconds"] = static_cast<Json::Int64>(gap_);
    a["records"] = static_cast<Json::UInt64>(records_);
    a["records_passed_over"] = static_cast<Json::UInt64>(passed_over_);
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
