// A long range of history made small enough to plot: the range is cut into
// at most `points` buckets of equal time, and each bucket gives, per field,
// the least, the greatest and the mean of its records' values, so that a
// spike of one record still shows as its bucket's maximum. A bucket without
// a record is no point (a gap stays a gap), and records are placed by their
// instant, so that an hour the clocks repeat is not folded onto the one
// before it. A range of no more records than points is given as it is, a
// point per record. Over more than an hour the buckets are whole minutes of
// the instant, as the history's summary keeps them, so that a bucket is
// the same whether its minutes are read from the records or the summary.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "devhost/history/history_time.h"

namespace devhost {

struct FieldFigures {
    double min = 0;
    double max = 0;
    double sum = 0;
    std::size_t count = 0;  // the records that had a number for the field
    double mean() const { return count > 0 ? sum / static_cast<double>(count) : 0; }
};

struct ThinnedPoint {
    PlacedTime first;  // its first and last record's times
    PlacedTime last;
    std::size_t records = 0;
    // By field, in the order asked; none where no record had a number.
    std::vector<std::optional<FieldFigures>> fields;
};

// The buckets a range [from, to] is cut into.
struct BucketPlan {
    std::int64_t from = 0;  // the buckets' range, which for minutes may reach past the range's
    std::int64_t to = 0;
    std::size_t points = 1;  // the buckets
    bool minutes = false;    // each bucket is whole minutes
    std::size_t asked =
        1;  // the points asked for: no more records than these are given as they are
};
// Within an hour (from..from + 3600), `points` equal parts of the range;
// over more, as few whole minutes a bucket as keep the buckets within
// `points`.
BucketPlan plan_buckets(std::int64_t from, std::int64_t to, std::size_t points);

class HistoryThinning {
public:
    // Buckets over the instants `from` to `to`, both inclusive; `points` >= 1.
    HistoryThinning(std::int64_t from, std::int64_t to, std::size_t points, std::size_t fields);
    // The plan's buckets; up to its `asked` records are given as they are.
    HistoryThinning(const BucketPlan& plan, std::size_t fields);

    // A record's values by field, none where it has no number. A record
    // outside the range counts in the bucket at its nearer end.
    void add(const PlacedTime& at, const std::vector<std::optional<double>>& values);
    // A minute's records at once, as the summary holds them: its first and
    // last record, their count and each field's figures. Thins from here on.
    void add_folded(const PlacedTime& first, const PlacedTime& last, std::size_t records,
                    const std::vector<std::optional<FieldFigures>>& fields);

    // Oldest bucket first; a point per record, in the order added, while
    // they are no more than `points` (the plan's `asked`).
    std::vector<ThinnedPoint> points() const;
    bool thinned() const { return thinned_; }
    std::size_t records() const { return records_; }

private:
    std::size_t bucket_of(std::int64_t instant) const;
    void to_buckets();
    void fold(ThinnedPoint& into, const PlacedTime& at,
              const std::vector<std::optional<double>>& values) const;

    std::int64_t from_;
    std::int64_t span_;  // seconds in the range
    std::size_t points_;
    std::size_t as_they_are_;  // the most records given a point each
    std::size_t fields_;
    std::size_t records_ = 0;
    bool thinned_ = false;
    std::vector<ThinnedPoint> raw_;
    std::vector<ThinnedPoint> buckets_;  // every bucket, once thinned; empty ones have no records
};

}  // namespace devhost
