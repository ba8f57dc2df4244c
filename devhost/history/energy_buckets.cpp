/*
 * Folds readings, taken one by one in stored order, into an unbroken run of local hours or days.
 * add() credits the time since the previous record through cover(), and the counters' rise since
 * the last reading with values through step(). Both clip their stretch to the bounds and let
 * reach() append the buckets it needs, each starting where the one before ends. Beside the
 * buckets, only the last reading and the last time are carried between calls, so the order of
 * calls decides the result.
 */
#include "devhost/history/energy_buckets.h"

#include <algorithm>
#include <limits>

#include "devhost/history/history_time.h"

namespace devhost {

namespace {

constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();
constexpr std::int64_t kHour = 3600;
// A day is 23 to 25 hours: this far past a day's start lies in the next.
constexpr std::int64_t kIntoNextDay = 26 * kHour;

}  // namespace

EnergyTally::EnergyTally(EnergyBucket bucket, std::size_t counters, std::int64_t gap_seconds,
                         std::optional<std::int64_t> from, std::optional<std::int64_t> until)
    : bucket_(bucket), counters_(counters), gap_(gap_seconds), from_(from), until_(until) {
    // Both bounds widen to whole buckets, and until_ turns exclusive: with daily buckets, an until
    // of noon becomes the next midnight, which reach() refuses.
    if (from_) from_ = bucket_start(*from_);
    if (until_) until_ = next_start(bucket_start(*until_));
}

std::int64_t EnergyTally::bucket_start(std::int64_t t) const {
    return bucket_ == EnergyBucket::Hour ? local_hour_start(t) : local_day_start(t);
}

std::int64_t EnergyTally::next_start(std::int64_t start) const {
    const std::int64_t next = bucket_ == EnergyBucket::Hour ? local_hour_start(start + kHour)
                                                            : local_day_start(start + kIntoNextDay);
    // A zone whose rules make no progress here still moves on.
    return next > start ? next : start + kHour;
}

// Appends buckets until one ends after `t`, then walks back to the one that holds it. kNone means
// that `t` is out of bounds or before the first bucket, as none is ever put in front.
std::size_t EnergyTally::reach(std::int64_t t) {
    if ((from_ && t < *from_) || (until_ && t >= *until_)) return kNone;
    if (buckets_.empty()) {
        EnergyFigure first;
        first.start = bucket_start(t);
        first.end = next_start(first.start);
        first.energy.assign(counters_, 0.0);
        first.resets.assign(counters_, 0);
        buckets_.push_back(std::move(first));
    }
    if (t < buckets_.front().start) return kNone;
    while (buckets_.back().end <= t) {
        EnergyFigure next;
        next.start = buckets_.back().end;
        next.end = next_start(next.start);
        next.energy.assign(counters_, 0.0);
        next.resets.assign(counters_, 0);
        buckets_.push_back(std::move(next));
    }
    std::size_t i = buckets_.size() - 1;
    while (buckets_[i].start > t) --i;
    return i;
}

void EnergyTally::add(const CounterReading& reading) {
    if (!reading.values.empty() && reading.values.size() != counters_) return;
    if (last_at_) cover(*last_at_, reading.at);
    if (!reading.values.empty()) {
        // last_ may be older than last_at_: with values at 0 s and 120 s and none at 60 s, cover()
        // sees two stretches of 60 s and step() one of 120 s.
        if (last_) step(*last_, reading);
        last_ = reading;
    }
    reach(reading.at);
    last_at_ = reading.at;
}

void EnergyTally::cover(std::int64_t a, std::int64_t b) {
    if (b <= a || b - a > gap_) return;
    const std::int64_t lo = from_ ? std::max(a, *from_) : a;
    const std::int64_t hi = until_ ? std::min(b, *until_) : b;
    if (lo >= hi) return;
    std::size_t i = reach(lo);
    if (i == kNone && !buckets_.empty()) i = 0;
    if (i == kNone) return;
    // `hi` is the first second past the stretch. Clipped to until_, it would make reach() return
    // kNone and append nothing, so the stretch's last second is asked for.
    reach(hi - 1);
    for (; i < buckets_.size() && buckets_[i].start < hi; ++i) {
        const std::int64_t overlap =
            std::min(hi, buckets_[i].end) - std::max(lo, buckets_[i].start);
        if (overlap > 0) buckets_[i].covered_seconds += overlap;
    }
}

void EnergyTally::step(const CounterReading& a, const CounterReading& b) {
    std::vector<double> rise(counters_, 0.0);
    std::vector<bool> reset(counters_, false);
    for (std::size_t c = 0; c < counters_; ++c) {
        const double d = b.values[c] - a.values[c];
        // Also a reading that is no number: nothing is known of this step.
        reset[c] = !(d >= 0);
        rise[c] = reset[c] ? 0.0 : d;
    }
    if (b.at > a.at) {
        // The span is the whole step, not the clipped part, so energy outside the bounds is
        // dropped. With daily buckets, a rise of 6 from 23:00 to 02:00 gives 2 to the first day
        // and 4 to the second, or 4 alone if from_ is the midnight between.
        const std::int64_t span = b.at - a.at;
        const std::int64_t lo = from_ ? std::max(a.at, *from_) : a.at;
        const std::int64_t hi = until_ ? std::min(b.at, *until_) : b.at;
        std::size_t i = lo < hi ? reach(lo) : kNone;
        // A clock put back before the first bucket: its part before it is lost.
        if (i == kNone && lo < hi && !buckets_.empty()) i = 0;
        if (i != kNone) reach(hi - 1);
        for (; i != kNone && i < buckets_.size() && buckets_[i].start < hi; ++i) {
            EnergyFigure& f = buckets_[i];
            const std::int64_t overlap = std::min(hi, f.end) - std::max(lo, f.start);
            if (overlap <= 0) continue;
            const double share = static_cast<double>(overlap) / static_cast<double>(span);
            for (std::size_t c = 0; c < counters_; ++c) f.energy[c] += rise[c] * share;
        }
    }
    // Resets are not shared out by time: they count in the later reading's bucket, and nowhere if
    // that reading is out of bounds.
    const std::size_t later = reach(b.at);
    if (later == kNone) return;
    for (std::size_t c = 0; c < counters_; ++c) {
        buckets_[later].resets[c] += reset[c] ? 1 : 0;
        if (b.at <= a.at) buckets_[later].energy[c] += rise[c];
    }
}

std::vector<EnergyFigure> EnergyTally::buckets() const { return buckets_; }

std::vector<EnergyFigure> energy_buckets(const std::vector<CounterReading>& readings,
                                         EnergyBucket bucket, std::int64_t gap_seconds,
                                         std::optional<std::int64_t> from,
                                         std::optional<std::int64_t> until) {
    const std::size_t counters = readings.empty() ? 0 : readings.front().values.size();
    EnergyTally tally(bucket, counters, gap_seconds, from, until);
    for (const CounterReading& r : readings) tally.add(r);
    return tally.buckets();
}

}  // namespace devhost
