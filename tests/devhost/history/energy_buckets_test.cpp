// Energy per hour and per day from a meter's counters, by the controller's
// calendar in Berlin, where 2024-03-31 has 23 hours and 2024-10-27 has 25.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "devhost/format/time_text.h"
#include "devhost/history/energy_buckets.h"
#include "devhost/history/history_time.h"
#include "tests/support/time_zone.h"

namespace devhost {
namespace {

// Texts without an offset are read in the process's local zone, so a TimeZone must be in force
// before the first call. A text may also carry its own offset, as "2024-10-27 01:30:00+02:00" does
// to name one instant in a repeated night. A text that does not parse throws with the reason, so a
// misspelt time ends the test instead of yielding some other instant.
std::int64_t at(const std::string& local) {
    std::string why;
    const auto t = parse_time_bound(local, BoundEnd::Since, why);
    if (!t) throw std::runtime_error(why);
    return *t;
}

// The offset is looked up for this very instant, which is what tells the two hours starting at
// 02:00 on 2024-10-27 apart: one prints +02:00, the other +01:00.
std::string text(std::int64_t epoch) { return rfc3339_text(epoch, utc_offset_at(epoch)); }

// Readings every `step` seconds from `from` for `count` steps, the imported
// counter rising `per_hour`, the exported one a tenth of that.
std::vector<CounterReading> steady(std::int64_t from, int step, int count, double per_hour,
                                   double imported = 1000, double exported = 50) {
    std::vector<CounterReading> r;
    // The end is included, so `count` steps give count + 1 readings: steady(ten, 60, 120, 2.0)
    // ends exactly at 12:00:00 with 1004 imported and 50.4 exported, and that last reading opens
    // the 12:00 bucket.
    for (int i = 0; i <= count; ++i) {
        // Worked out from i each time rather than added up, so rounding errors do not pile up over
        // a day's 1440 readings.
        const double rise = per_hour * i * step / 3600.0;
        r.push_back(
            {from + static_cast<std::int64_t>(i) * step, {imported + rise, exported + rise / 10}});
    }
    return r;
}

std::vector<CounterReading> joined(std::vector<CounterReading> a,
                                   const std::vector<CounterReading>& b) {
    // `a` is a copy, taken by value, so the caller's series stays as it was. The readings must
    // already be in order of time: b is simply put behind a.
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

struct Bucket {
    const char* start;  // as the API writes it
    std::int64_t seconds;
    double imported, exported;
    std::int64_t covered;
    // The exported counter has no field here because it never falls in these cases; the loop below
    // expects 0 resets of it throughout.
    int resets = 0;  // the imported counter's
};

struct Case {
    const char* name;
    EnergyBucket bucket;
    std::vector<CounterReading> readings;
    std::vector<Bucket> expected;
    // Left empty, a bound does not limit the result. The one case that sets them, 11:20 to 11:40,
    // still expects the whole 11:00 hour with its 2 units and 3600 covered seconds, not a third of
    // it.
    std::optional<std::int64_t> from = std::nullopt, until = std::nullopt;
};

TEST(EnergyBuckets, ByTheControllersCalendarThroughResetsGapsAndChangesOfTheClock) {
    // Must come before the times below and outlive the loop: at(), text() and the calendar's
    // buckets all depend on the local zone.
    const TimeZone berlin("Europe/Berlin");
    const auto H = EnergyBucket::Hour;
    const auto D = EnergyBucket::Day;
    const std::int64_t ten = at("2024-06-03 10:00:00");
    // Two sums traced. The wrapping counter: 0.9 before the fall, nothing for the step from
    // 85899345.9 to 0.4, then 1.0, together 1.9. The replaced meter: 30 steps of 0.1 and 28 steps
    // of 0.1 make 5.8 imported, while the exported counter does not fall and so also counts its
    // step from 50.3 to 50.31, giving 0.3 + 0.01 + 0.28 = 0.59.
    const std::vector<Case> cases = {
        {"steady: each hour its own, the last record's hour begun",
         H,
         steady(ten, 60, 120, 2.0),
         {{"2024-06-03T10:00:00+02:00", 3600, 2, 0.2, 3600},
          {"2024-06-03T11:00:00+02:00", 3600, 2, 0.2, 3600},
          {"2024-06-03T12:00:00+02:00", 3600, 0, 0, 0}}},
        {"a step across the hour is split by time",
         H,
         {{ten + 3540, {0, 0}}, {ten + 3660, {8, 4}}},
         {{"2024-06-03T10:00:00+02:00", 3600, 4, 2, 60},
          {"2024-06-03T11:00:00+02:00", 3600, 4, 2, 60}}},
        {"a reset counts on from its new reading, never a negative bar",
         H,
         {{ten, {100, 5}}, {ten + 60, {101, 5}}, {ten + 120, {2, 5}}, {ten + 180, {3.5, 6}}},
         {{"2024-06-03T10:00:00+02:00", 3600, 2.5, 1, 180, 1}}},
        {"a counter that wraps at 2^32 fiftieths is a reset too",
         H,
         {{ten, {85899345.0, 0}},
          {ten + 60, {85899345.9, 0}},
          {ten + 120, {0.4, 0}},
          {ten + 180, {1.4, 0}}},
         {{"2024-06-03T10:00:00+02:00", 3600, 1.9, 0, 180, 1}}},
        {"a replaced meter's lower first reading is no energy",
         H,
         joined(steady(ten, 60, 30, 6.0, 5000), steady(ten + 1860, 60, 28, 6.0, 12, 50.31)),
         {{"2024-06-03T10:00:00+02:00", 3600, 5.8, 0.59, 3540, 1}}},
        {"a gap is split by time and not covered",
         H,
         joined(steady(ten, 60, 30, 6.0), steady(ten + 5400, 60, 30, 6.0, 1000 + 9, 50 + 0.9)),
         {{"2024-06-03T10:00:00+02:00", 3600, 3 + 3, 0.6, 1800},
          {"2024-06-03T11:00:00+02:00", 3600, 3 + 3, 0.6, 1800},
          {"2024-06-03T12:00:00+02:00", 3600, 0, 0, 0}}},
        {"an hour no record reached is there, covered 0",
         H,
         {{ten + 3000, {0, 0}},
          {ten + 3000 + 60, {1, 0}},
          {ten + 3 * 3600 + 60, {1, 0}},
          {ten + 3 * 3600 + 120, {3, 0}}},
         {{"2024-06-03T10:00:00+02:00", 3600, 1, 0, 60},
          {"2024-06-03T11:00:00+02:00", 3600, 0, 0, 0},
          {"2024-06-03T12:00:00+02:00", 3600, 0, 0, 0},
          {"2024-06-03T13:00:00+02:00", 3600, 2, 0, 60}}},
        {"records whose counters were not read cover their time",
         H,
         {{ten, {0, 0}}, {ten + 60, {}}, {ten + 120, {}}, {ten + 180, {3, 1}}, {ten + 600, {}}},
         {{"2024-06-03T10:00:00+02:00", 3600, 3, 1, 180}}},
        {"records of one second give theirs to the later one's bucket",
         H,
         {{ten + 3599, {0, 0}}, {ten + 3600, {1, 0}}, {ten + 3600, {3, 0}}},
         {{"2024-06-03T10:00:00+02:00", 3600, 1, 0, 1},
          {"2024-06-03T11:00:00+02:00", 3600, 2, 0, 0}}},
        {"the bounds keep their buckets, the records beyond still split into them",
         H,
         steady(ten - 1800, 60, 150, 2.0),
         {{"2024-06-03T11:00:00+02:00", 3600, 2, 0.2, 3600}},
         at("2024-06-03 11:20:00"),
         at("2024-06-03 11:40:00")},
        {"the day the clocks go forward has 23 hours",
         D,
         steady(at("2024-03-30 23:00:00"), 60, 60 * 26, 1.0),
         {{"2024-03-30T00:00:00+01:00", 86400, 1, 0.1, 3600},
          {"2024-03-31T00:00:00+01:00", 82800, 23, 2.3, 82800},
          {"2024-04-01T00:00:00+02:00", 86400, 2, 0.2, 7200}}},
        {"the day the clocks go back has 25 hours",
         D,
         steady(at("2024-10-27 00:00:00"), 60, 60 * 25, 1.0),
         {{"2024-10-27T00:00:00+02:00", 90000, 25, 2.5, 90000},
          {"2024-10-28T00:00:00+01:00", 86400, 0, 0, 0}}},
        {"the hour the clocks go back over comes twice",
         H,
         steady(at("2024-10-27 01:30:00+02:00"), 60, 60 * 3, 1.0),
         {{"2024-10-27T01:00:00+02:00", 3600, 0.5, 0.05, 1800},
          {"2024-10-27T02:00:00+02:00", 3600, 1, 0.1, 3600},
          {"2024-10-27T02:00:00+01:00", 3600, 1, 0.1, 3600},
          {"2024-10-27T03:00:00+01:00", 3600, 0.5, 0.05, 1800}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // With 150 passed here, steps of 60 and 120 seconds count as covered, while pauses of 420
        // seconds and more add no covered time, though their energy is still shared out.
        const std::vector<EnergyFigure> got =
            energy_buckets(c.readings, c.bucket, 150, c.from, c.until);
        // An assertion, not an expectation, since the loop indexes both lists by the same i.
        ASSERT_EQ(got.size(), c.expected.size());
        for (std::size_t i = 0; i < got.size(); ++i) {
            SCOPED_TRACE(c.expected[i].start);
            const EnergyFigure& f = got[i];
            EXPECT_EQ(text(f.start), c.expected[i].start);
            EXPECT_EQ(f.end - f.start, c.expected[i].seconds);
            // Buckets must join without a hole, also where no record fell into an hour; the last
            // one has no successor to compare with.
            if (i + 1 < got.size()) {
                EXPECT_EQ(f.end, got[i + 1].start);
            }
            // Splitting a step by time leaves rounding errors in the doubles, hence a tolerance
            // here and exact comparison for the seconds and resets.
            EXPECT_NEAR(f.energy[0], c.expected[i].imported, 1e-6);
            EXPECT_NEAR(f.energy[1], c.expected[i].exported, 1e-6);
            EXPECT_EQ(f.covered_seconds, c.expected[i].covered);
            EXPECT_EQ(f.resets[0], c.expected[i].resets);
            // A fall of the imported counter must not be booked on the exported one.
            EXPECT_EQ(f.resets[1], 0);
        }
    }
}

}  // namespace
}  // namespace devhost
