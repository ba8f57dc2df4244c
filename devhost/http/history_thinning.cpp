/*
 * Folds a device's records into a bounded number of points by time. plan_buckets settles the range
 * and the bucket count, and a HistoryThinning built from that plan takes single records through
 * add or whole minutes through add_folded. It starts by keeping a point per record in raw_;
 * to_buckets moves these once into buckets_, and from then on raw_ stays empty. Both ways in
 * update a bucket by the same rules, so records and folded minutes can be mixed.
 */
#include "devhost/http/history_thinning.h"

#include <algorithm>

namespace devhost {

BucketPlan plan_buckets(std::int64_t from, std::int64_t to, std::size_t points) {
    points = std::max<std::size_t>(points, 1);
    // The page's last hour, both ends inclusive, is 3,601 seconds.
    if (to - from <= 3600) return {from, to, points, false, points};
    const std::int64_t first = minute_of(from);
    const std::int64_t minutes = minute_of(to) - first + 1;
    const auto most = static_cast<std::int64_t>(points);
    // Both divisions round up. From 30 to 7300 with 50 points there are 122 minutes, so width is
    // 171 / 50 = 3 and buckets is 124 / 3 = 41, covering 0 to 7379.
    const std::int64_t width = (minutes + most - 1) / most;
    const std::int64_t buckets = (minutes + width - 1) / width;
    return {first * 60, (first + buckets * width) * 60 - 1, static_cast<std::size_t>(buckets), true,
            points};
}

HistoryThinning::HistoryThinning(std::int64_t from, std::int64_t to, std::size_t points,
                                 std::size_t fields)
    : from_(from),
      span_(std::max<std::int64_t>(to - from + 1, 1)),
      points_(std::max<std::size_t>(points, 1)),
      as_they_are_(points_),
      fields_(fields) {}

HistoryThinning::HistoryThinning(const BucketPlan& plan, std::size_t fields)
    : HistoryThinning(plan.from, plan.to, plan.points, fields) {
    // The plan may have fewer buckets than points asked for, say 41 for 50, and 50 records are
    // still given singly.
    as_they_are_ = std::max<std::size_t>(plan.asked, 1);
}

std::size_t HistoryThinning::bucket_of(std::int64_t instant) const {
    const std::int64_t into = std::clamp<std::int64_t>(instant - from_, 0, span_ - 1);
    const auto points = static_cast<std::int64_t>(points_);
    // Exact below 2^46 seconds (two million years) by up to 2^17 points;
    // beyond, near enough.
    if (span_ < (std::int64_t{1} << 46) && points <= (std::int64_t{1} << 17)) {
        // into is at most span_ - 1, so the index stays below points_: the last of 3601 seconds in
        // 60 buckets gives 3600 * 60 / 3601 = 59.
        return static_cast<std::size_t>(into * points / span_);
    }
    const double n =
        static_cast<double>(into) / static_cast<double>(span_) * static_cast<double>(points_);
    // Rounding can bring n up to points_ itself, one past the last bucket.
    return std::min(static_cast<std::size_t>(n), points_ - 1);
}

void HistoryThinning::fold(ThinnedPoint& into, const PlacedTime& at,
                           const std::vector<std::optional<double>>& values) const {
    if (into.records == 0) {
        into.first = at;
        into.fields.assign(fields_, std::nullopt);
    }
    // Records come in the order stored, which a clock set back leaves out
    // of the order of their instants.
    if (into.records == 0 || at.epoch < into.first.epoch) into.first = at;
    // On equal instants the record added later becomes last, while first keeps the one added
    // earlier.
    if (into.records == 0 || at.epoch >= into.last.epoch) into.last = at;
    ++into.records;
    for (std::size_t i = 0; i < fields_ && i < values.size(); ++i) {
        if (!values[i]) continue;
        const double v = *values[i];
        auto& f = into.fields[i];
        if (!f) {
            // The first value sets min and max; starting from the struct's zeros would give
            // positive values a minimum of 0.
            f = FieldFigures{v, v, v, 1};
            continue;
        }
        f->min = std::min(f->min, v);
        f->max = std::max(f->max, v);
        f->sum += v;
        ++f->count;
    }
}

void HistoryThinning::add(const PlacedTime& at, const std::vector<std::optional<double>>& values) {
    ++records_;
    if (!thinned_ && raw_.size() < as_they_are_) {
        ThinnedPoint p;
        fold(p, at, values);
        raw_.push_back(std::move(p));
        return;
    }
    to_buckets();
    fold(buckets_[bucket_of(at.epoch)], at, values);
}

void HistoryThinning::add_folded(const PlacedTime& first, const PlacedTime& last,
                                 std::size_t records,
                                 const std::vector<std::optional<FieldFigures>>& fields) {
    // Returns before to_buckets, so a minute without records does not end the point per record.
    if (records == 0) return;
    records_ += records;
    to_buckets();
    // The minute goes undivided into the bucket of its first record, which suits only buckets made
    // of whole minutes.
    ThinnedPoint& into = buckets_[bucket_of(first.epoch)];
    if (into.records == 0) {
        into.first = first;
        into.last = last;
        into.fields.assign(fields_, std::nullopt);
    }
    if (first.epoch < into.first.epoch) into.first = first;
    if (last.epoch >= into.last.epoch) into.last = last;
    into.records += records;
    for (std::size_t i = 0; i < fields_ && i < fields.size(); ++i) {
        if (!fields[i]) continue;
        auto& f = into.fields[i];
        if (!f) {
            f = fields[i];
            continue;
        }
        f->min = std::min(f->min, fields[i]->min);
        f->max = std::max(f->max, fields[i]->max);
        f->sum += fields[i]->sum;
        f->count += fields[i]->count;
    }
}

void HistoryThinning::to_buckets() {
    if (!thinned_) {
        // One record more than points: from here on the records go into
        // buckets, the ones kept so far first.
        thinned_ = true;
        buckets_.assign(points_, ThinnedPoint{});
        for (const ThinnedPoint& r : raw_) {
            std::vector<std::optional<double>> v(fields_);
            for (std::size_t i = 0; i < fields_; ++i) {
                // A raw point holds one record, so its sum is that record's value and fold can
                // take it again.
                if (r.fields[i]) v[i] = r.fields[i]->sum;
            }
            fold(buckets_[bucket_of(r.first.epoch)], r.first, v);
        }
        raw_.clear();
        raw_.shrink_to_fit();
    }
}

std::vector<ThinnedPoint> HistoryThinning::points() const {
    if (!thinned_) return raw_;
    std::vector<ThinnedPoint> out;
    for (const ThinnedPoint& b : buckets_) {
        if (b.records > 0) out.push_back(b);
    }
    return out;
}

}  // namespace devhost
