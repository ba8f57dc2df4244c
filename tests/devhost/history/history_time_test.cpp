// The times of the history: stored times placed with their offset.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "devhost/format/time_text.h"
#include "devhost/history/history_time.h"
#include "tests/support/time_zone.h"

namespace {

// Central European time: +01:00, +02:00 from the last Sunday of March to
// the last of October.
const char* const kCet = "CET-1CEST,M3.5.0,M10.5.0/3";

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

}  // namespace
