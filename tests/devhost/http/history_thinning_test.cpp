// The history made small enough to plot: what an operator must still see in
// a day of records at one a second cut to 2,000 points.
#include "devhost/http/history_thinning.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <vector>

namespace {

using devhost::HistoryThinning;
using devhost::PlacedTime;
using devhost::ThinnedPoint;

constexpr std::int64_t kDay = 86400;
constexpr std::int64_t kStart = 1797600000;

std::vector<std::optional<double>> one(double v) { return {v}; }

TEST(HistoryThinning, ADayAtOneSecondKeepsItsSpikeAsItsBucketsMaximum) {
    HistoryThinning t(kStart, kStart + kDay - 1, 2000, 2);
    const std::int64_t spike = kStart + 40000;
    for (std::int64_t s = 0; s < kDay; ++s) {
        const std::int64_t at = kStart + s;
        // The second field only in the day's first half.
        std::vector<std::optional<double>> v = {at == spike ? 400.0 : 230.0 + (s % 2),
                                                std::nullopt};
        if (s < kDay / 2) v[1] = 5.0;
        t.add({at, 3600}, v);
    }
    const std::vector<ThinnedPoint> points = t.points();
    ASSERT_TRUE(t.thinned());
    EXPECT_EQ(t.records(), static_cast<std::size_t>(kDay));
    EXPECT_EQ(points.size(), 2000u);
    std::size_t records = 0;
    int spikes = 0;
    for (const ThinnedPoint& p : points) {
        records += p.records;
        EXPECT_GE(p.records, 43u);
        EXPECT_LE(p.records, 44u);
        ASSERT_TRUE(p.fields[0]);
        EXPECT_EQ(p.fields[0]->min, 230.0);
        const bool has_spike = p.first.epoch <= spike && spike <= p.last.epoch;
        spikes += has_spike ? 1 : 0;
        EXPECT_EQ(p.fields[0]->max, has_spike ? 400.0 : 231.0) << p.first.epoch;
        // The mean is pulled up by the spike, not made of it.
        EXPECT_LT(p.fields[0]->mean(), has_spike ? 235.0 : 231.0);
        EXPECT_EQ(p.fields[1].has_value(), p.last.epoch < kStart + kDay / 2) << p.first.epoch;
        EXPECT_EQ(p.first.offset_seconds, 3600);
    }
    EXPECT_EQ(spikes, 1);
    EXPECT_EQ(records, static_cast<std::size_t>(kDay)) << "every record in one bucket";
}

TEST(HistoryThinning, NoMoreRecordsThanPointsAreGivenAsTheyAre) {
    HistoryThinning t(kStart, kStart + kDay - 1, 5, 1);
    const std::vector<std::int64_t> at = {30, 10, 20, 20, 5000};  // as stored, not by instant
    for (std::size_t i = 0; i < at.size(); ++i) {
        t.add({kStart + at[i], 0}, one(static_cast<double>(i)));
    }
    ASSERT_FALSE(t.thinned());
    const std::vector<ThinnedPoint> points = t.points();
    ASSERT_EQ(points.size(), at.size());
    for (std::size_t i = 0; i < at.size(); ++i) {
        EXPECT_EQ(points[i].first.epoch, kStart + at[i]);
        EXPECT_EQ(points[i].records, 1u);
        EXPECT_EQ(points[i].fields[0]->max, static_cast<double>(i));
    }
    // One more, and the same records are thinned, the earlier ones with them.
    t.add({kStart + 6000, 0}, one(9));
    ASSERT_TRUE(t.thinned());
    std::size_t records = 0;
    for (const ThinnedPoint& p : t.points()) records += p.records;
    EXPECT_EQ(records, 6u);
}

// Each case: the records' instants and offsets, the range, the points;
// the buckets expected, as (first instant, records).
struct BucketCase {
    const char* what;
    std::vector<PlacedTime> records;
    std::int64_t from;
    std::int64_t to;
    std::size_t points;
    std::vector<std::pair<std::int64_t, std::size_t>> buckets;
};

TEST(HistoryThinning, BucketsGoByInstantAndAnEmptyOneIsNoPoint) {
    const std::vector<BucketCase> cases = {
        {"an hour missed in the middle is a gap, not a point of nothing",
         {{0, 0}, {1, 0}, {2, 0}, {3597, 0}, {10797, 0}, {10798, 0}, {10799, 0}},
         0,
         10799,
         3,
         {{0, 4}, {10797, 3}}},
        // 02:30 came twice the night the clocks went back: the same local
        // time an hour apart, in the buckets of their instants.
        {"the hour the clocks repeat stays apart from the one before",
         {{0, 0}, {1800, 0}, {3600, -3600}, {5400, -3600}, {5401, -3600}},
         0,
         7199,
         2,
         {{0, 2}, {3600, 3}}},
        {"a record outside the range counts at its nearer end",
         {{-50, 0}, {10, 0}, {99, 0}, {500, 0}},
         0,
         99,
         2,
         {{-50, 2}, {99, 2}}},
    };
    for (const BucketCase& c : cases) {
        SCOPED_TRACE(c.what);
        HistoryThinning t(c.from, c.to, c.points, 1);
        for (const PlacedTime& r : c.records) t.add(r, one(1));
        std::vector<std::pair<std::int64_t, std::size_t>> got;
        for (const ThinnedPoint& p : t.points()) got.emplace_back(p.first.epoch, p.records);
        EXPECT_EQ(got, c.buckets);
    }
}

}  // namespace
