// Energy per hour or per day of the controller's local calendar, from a
// device's energy counters as its records read them one after another.
//
// The increase between two records is split over the buckets the time
// between them spans, in proportion to the time in each: a step across
// midnight puts its energy on both days. Two records of the same second
// (or a clock put back between them) give theirs to the later record's
// bucket.
//
// A counter that goes down was reset, wrapped or replaced: the step across
// it counts nothing, and the counter counts on from its new reading. A bar
// is never negative, and a new meter that starts at a high reading is not
// taken for energy used.
//
// A step longer than `gap_seconds` is a gap: its increase is still split
// by time (the counters say how much, not when), but its seconds are not
// covered, so a bucket says how much of it the records saw.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace devhost {

enum class EnergyBucket { Hour, Day };

// One record's counters, in the order the tally was given them.
struct CounterReading {
    std::int64_t at = 0;  // seconds since the epoch
    std::vector<double> values;
};

struct EnergyFigure {
    std::int64_t start = 0;            // the bucket's first second
    std::int64_t end = 0;              // the next bucket's first second
    std::vector<double> energy;        // each counter's increase within it
    std::vector<int> resets;           // each counter's resets within it
    std::int64_t covered_seconds = 0;  // of end - start, between records no gap apart
};

class EnergyTally {
public:
    // Buckets that overlap [from, until] (both inclusive, none for open)
    // are kept; records outside still split their steps into them.
    EnergyTally(EnergyBucket bucket, std::size_t counters, std::int64_t gap_seconds,
                std::optional<std::int64_t> from = std::nullopt,
                std::optional<std::int64_t> until = std::nullopt);

    // The device's next record, in the order it stored them. One without
    // values covers its time only: the energy of a stretch within a bucket
    // is its counters' rise whichever records between were read, so a
    // caller may read the counters of a few records of each bucket only.
    // A reading with another number of values than the tally's counters
    // is passed over.
    void add(const CounterReading& reading);

    // From the bucket of the first record to that of the last, within the
    // bounds; a bucket no record reached in between is there, covered 0.
    std::vector<EnergyFigure> buckets() const;
    // The first second of the first bucket kept, and the first past the
    // last: a whole bucket is kept however little of it the bounds take in.
    std::optional<std::int64_t> kept_from() const { return from_; }
    std::optional<std::int64_t> kept_until() const { return until_; }
    // The first second of the bucket `t` lies in, and of the one after the
    // bucket that begins at `start`.
    std::int64_t bucket_start(std::int64_t t) const;
    std::int64_t next_start(std::int64_t start) const;

private:
    // The bucket holding `t`, made along with all before it; npos before the first.
    std::size_t reach(std::int64_t t);
    void cover(std::int64_t a, std::int64_t b);
    void step(const CounterReading& a, const CounterReading& b);

    EnergyBucket bucket_;
    std::size_t counters_;
    std::int64_t gap_;
    std::optional<std::int64_t> from_, until_;
    std::optional<CounterReading> last_;  // the last with values
    std::optional<std::int64_t> last_at_;
    std::vector<EnergyFigure> buckets_;
};

// The same over readings at hand.
std::vector<EnergyFigure> energy_buckets(const std::vector<CounterReading>& readings,
                                         EnergyBucket bucket, std::int64_t gap_seconds,
                                         std::optional<std::int64_t> from = std::nullopt,
                                         std::optional<std::int64_t> until = std::nullopt);

}  // namespace devhost
