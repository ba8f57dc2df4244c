// The times of the history: stored times placed with their offset, and the
// bounds that select them, as `devhost history` and the web API read them.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "devhost/format/time_text.h"
#include "devhost/history/history_time.h"
#include "tests/support/time_zone.h"

namespace {

using devhost::BoundEnd;

// Central European time: +01:00, +02:00 from the last Sunday of March to
// the last of October.
const char* const kCet = "CET-1CEST,M3.5.0,M10.5.0/3";

TEST(TimeBound, EveryFormTheOperatorWritesAndWhatItTakesIn) {
    const TimeZone zone(kCet);
    const struct {
        const char* text;
        BoundEnd end;
        std::int64_t epoch;
    } cases[] = {
        // A day from its first second to its last, local time.
        {"2026-12-19", BoundEnd::Since, 1797634800},  // 2026-12-18T23:00:00Z
        {"2026-12-19", BoundEnd::Until, 1797721199},  // 2026-12-19T22:59:59Z
        {"2026-03-29", BoundEnd::Until, 1774821599},  // a day of 23 hours
        {"2026-07-01", BoundEnd::Since, 1782856800},  // summer time
        {"2028-02-29", BoundEnd::Since, 1835391600},
        // A minute likewise.
        {"2026-12-19 05:41", BoundEnd::Since, 1797655260},
        {"2026-12-19T05:41", BoundEnd::Until, 1797655319},
        {"2026-12-19 05:41:17", BoundEnd::Since, 1797655277},
        {"2026-12-19T05:41:17", BoundEnd::Until, 1797655277},
        // RFC 3339, and the offset without its colon.
        {"2026-12-19T05:41:17Z", BoundEnd::Since, 1797658877},
        {"2026-12-19t05:41:17z", BoundEnd::Since, 1797658877},
        {"2026-12-19T05:41:17+00:00", BoundEnd::Until, 1797658877},
        {"2026-12-19T05:41:17-05:00", BoundEnd::Since, 1797676877},
        {"2026-12-19T05:41:17+0800", BoundEnd::Since, 1797630077},
        {"2026-12-19 05:41:17+01:00", BoundEnd::Since, 1797655277},
        // Records are whole seconds: a part of one starts at the next.
        {"2026-12-19T05:41:16.5Z", BoundEnd::Since, 1797658877},
        {"2026-12-19T05:41:16.5Z", BoundEnd::Until, 1797658876},
        {"2026-12-19T05:41:17.000Z", BoundEnd::Since, 1797658877},
        // 02:30 was skipped on 2026-03-29 (01:00Z) and came twice on
        // 2026-10-25 (00:30Z and 01:30Z): nothing of it is left out.
        {"2026-03-29 02:30", BoundEnd::Since, 1774746000},
        {"2026-03-29 02:30", BoundEnd::Until, 1774745999},
        {"2026-03-29 03:00", BoundEnd::Since, 1774746000},
        {"2026-10-25 02:30", BoundEnd::Since, 1792888200},
        {"2026-10-25 02:30", BoundEnd::Until, 1792891859},
        {"2026-10-25 02:30:00+01:00", BoundEnd::Since, 1792891800},
        {"2026-10-25", BoundEnd::Until, 1792969199},  // a day of 25 hours
        // Beyond 2038, where a 32-bit time_t ends (armhf): still in order.
        {"2099-01-01T00:00:00Z", BoundEnd::Since, 4070908800},
        {"2099-01-01", BoundEnd::Since, 4070905200},
        {"2099-01-01", BoundEnd::Until, 4070991599},
        {"1797655277", BoundEnd::Since, 1797655277},
        {"0", BoundEnd::Until, 0},
    };
    for (const auto& c : cases) {
        std::string error;
        const std::optional<std::int64_t> t = devhost::parse_time_bound(c.text, c.end, error);
        ASSERT_TRUE(t) << c.text << ": " << error;
        EXPECT_EQ(*t, c.epoch) << c.text << (c.end == BoundEnd::Since ? " as since" : " as until");
    }

    const struct {
        const char* text;
        const char* why;
    } refused[] = {
        {"2026-02-30", "2026-02 has 28 days"},
        {"2028-02-30", "2028-02 has 29 days"},
        {"2026-04-31", "2026-04 has 30 days"},
        {"2026-13-01", "months are 01 to 12"},
        {"2026-00-10", "months are 01 to 12"},
        {"2026-12-19 24:00", "hours are 00 to 23"},
        {"2026-12-19 05:60", "minutes are 00 to 59"},
        {"2026-12-19 05:41:60", "seconds are 00 to 59"},
        {"2026-12-19 5:41", "a time of day is HH:MM"},
        {"2026-12-19T05:41:17+25:00", "an offset is at most 23:59"},
        {"2026-12-19T05:41:17+01:60", "an offset is at most 23:59"},
        {"2026-12-19T05:41:17 ", "an offset is"},
        {"2026-12-19T05:41:17.Z", "no digits"},
        {"2026-12-19+01:00", "a date is local time"},
        {"2026-12-19Z", "a date is local time"},
        {"yesterday", "not a date"},
        {"", "not a date"},
        {"-5", "not a date"},
        {"2026-12-19x", "not a date"},
    };
    for (const auto& r : refused) {
        std::string error;
        EXPECT_FALSE(devhost::parse_time_bound(r.text, BoundEnd::Since, error)) << r.text;
        EXPECT_NE(
            error.find(std::string("\"").append(r.text).append("\" is no time (").append(r.why)),
            std::string::npos)
            << error;
        EXPECT_NE(error.find("give a date (2026-12-19, the whole day), a local time"),
                  std::string::npos)
            << error;
    }
}

TEST(StoredTime, WrittenWithTheOffsetThatAppliedThen) {
    const TimeZone zone(kCet);
    EXPECT_EQ(devhost::stored_time_text("2026-12-19 05:41:17"), "2026-12-19T05:41:17+01:00");
    EXPECT_EQ(devhost::stored_time_text("2026-07-01 12:00:00"), "2026-07-01T12:00:00+02:00");
    // Not times: given back as they are.
    EXPECT_EQ(devhost::stored_time_text("0000-00-00 00:00:00"), "0000-00-00 00:00:00");
    EXPECT_EQ(devhost::stored_time_text(""), "");
    {
        const TimeZone utc("UTC0");
        EXPECT_EQ(devhost::stored_time_text("2026-12-19 05:41:17"), "2026-12-19T05:41:17+00:00");
    }
    {
        const TimeZone new_york("EST5EDT,M3.2.0,M11.1.0");
        EXPECT_EQ(devhost::stored_time_text("2026-12-19 05:41:17"), "2026-12-19T05:41:17-05:00");
    }
    EXPECT_EQ(devhost::rfc3339_text(1797658877, 19800), "2026-12-19T11:11:17+05:30");
    EXPECT_EQ(devhost::rfc3339_text(1797658877, -9000, 7), "2026-12-19T03:11:17.007-02:30");
    EXPECT_EQ(devhost::local_rfc3339(std::chrono::system_clock::from_time_t(1797658877) +
                                         std::chrono::milliseconds(250),
                                     true),
              "2026-12-19T06:41:17.250+01:00");
}

// Where the clocks go back (2026-10-25, 03:00 summer time becomes 02:00)
// the stored times from 02:00 to 03:00 come twice: the texts that bound a
// range reach past them.
TEST(StoredTime, BoundsReachOverTheHourThatComesTwice) {
    const TimeZone zone(kCet);
    const std::int64_t summer_0245 = 1792888200 + 15 * 60;  // 00:45Z
    EXPECT_LE(devhost::least_stored_time_from(summer_0245), "2026-10-25 02:00:00");
    const std::int64_t winter_0215 = 1792891800 - 15 * 60;  // 01:15Z
    EXPECT_GE(devhost::greatest_stored_time_until(winter_0215), "2026-10-25 02:59:59");
    // Elsewhere they are the bounds' own local times.
    EXPECT_EQ(devhost::least_stored_time_from(1797655277), "2026-12-19 05:41:17");
    EXPECT_EQ(devhost::greatest_stored_time_until(1797655277), "2026-12-19 05:41:17");
}

// A record is stamped with its local time as it is handed over: where that
// time came twice, the instant nearer to the handing over is the record's.
TEST(StoredTime, ARecordsInstantIsTheOneNearestItsHandingOver) {
    const TimeZone zone(kCet);
    const std::int64_t cest_0220 = 1792887600;  // 2026-10-25T00:20:00Z
    const std::int64_t cet_0220 = cest_0220 + 3600;
    const struct {
        const char* stored;
        std::int64_t handed_at;
        std::optional<std::int64_t> instant;
        const char* written;
    } cases[] = {
        {"2026-10-25 02:20:00", cest_0220, cest_0220, "2026-10-25T02:20:00+02:00"},
        {"2026-10-25 02:20:00", cest_0220 + 2, cest_0220, "2026-10-25T02:20:00+02:00"},
        {"2026-10-25 02:20:00", cet_0220, cet_0220, "2026-10-25T02:20:00+01:00"},
        {"2026-10-25 02:20:00", cet_0220 + 2, cet_0220, "2026-10-25T02:20:00+01:00"},
        {"2026-10-25 03:00:00", cest_0220, cet_0220 + 2400, "2026-10-25T03:00:00+01:00"},
        // Elsewhere its local time alone tells, whenever it came.
        {"2026-07-01 12:00:00", 0, 1782900000, "2026-07-01T12:00:00+02:00"},
        {"2024-03-05 07:08:09", 1797655277, 1709618889, "2024-03-05T07:08:09+01:00"},
        // Skipped (2026-03-29), or no time: none, and read as the text says.
        {"2026-03-29 02:30:00", 1774746000, std::nullopt, "2026-03-29T02:30:00+01:00"},
        {"0000-00-00 00:00:00", 0, std::nullopt, "0000-00-00 00:00:00"},
        {"", 0, std::nullopt, ""},
    };
    for (const auto& c : cases) {
        const std::optional<std::int64_t> instant = devhost::record_instant(c.stored, c.handed_at);
        EXPECT_EQ(instant, c.instant) << c.stored << " handed at " << c.handed_at;
        EXPECT_EQ(devhost::stored_time_text(c.stored, instant), c.written) << c.stored;
    }
    // Its offset is the local time's distance from its instant, whatever
    // the zone the reader is in.
    const TimeZone utc("UTC0");
    EXPECT_EQ(devhost::stored_time_text("2026-10-25 02:20:00", cet_0220),
              "2026-10-25T02:20:00+01:00");
}

// A row stored before devhost kept instants has its local time alone: one
// that came twice is read as its first coming, however often it is asked.
TEST(StoredTime, ALocalTimeAloneThatCameTwiceIsItsFirstComing) {
    const TimeZone zone(kCet);
    // What was asked before must not change the answer.
    for (const char* before :
         {"2026-10-25 03:00:00", "2026-10-25 01:59:59", "2026-12-19 05:41:17"}) {
        for (const char* stored : {"2026-10-25 02:20:00", "2026-10-25 02:59:59"}) {
            devhost::place_local_time(before);
            const auto placed = devhost::place_local_time(stored);
            ASSERT_TRUE(placed) << stored;
            EXPECT_EQ(placed->offset_seconds, 7200) << stored << " after " << before;
        }
    }
}

}  // namespace
