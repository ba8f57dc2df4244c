// The record's own time as status, the view and the history show it.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "devhost/history/record_time.h"
#include "host/host_types.h"

namespace {

// Copies each ttime into the tail of a zeroed 105-byte record and expects record_time_text to find
// it from the record's end, padding short fields with zeros and widening large ones instead of
// cutting them.
TEST(RecordTime, ZeroPaddedFieldsFromTheRecordsLastSevenBytes) {
    struct Case {
        ttime t;
        const char* text;
    };
    const Case cases[] = {
        {{2024, 3, 5, 7, 8, 9}, "2024-03-05 07:08:09"},
        {{2026, 12, 31, 23, 59, 59}, "2026-12-31 23:59:59"},
        {{0, 0, 0, 0, 0, 0}, "0000-00-00 00:00:00"},
        {{65535, 255, 255, 255, 255, 255}, "65535-255-255 255:255:255"},
    };
    for (const Case& c : cases) {
        unsigned char record[105] = {};
        std::memcpy(record + sizeof record - sizeof(ttime), &c.t, sizeof(ttime));
        EXPECT_EQ(devhost::record_time_text(record, sizeof record), c.text);
    }
    EXPECT_EQ(devhost::record_time_text(nullptr, 105), "");
    // Six bytes cannot hold a seven-byte time, so the answer is empty text.
    const unsigned char short_record[6] = {};
    EXPECT_EQ(devhost::record_time_text(short_record, sizeof short_record), "");
}

}  // namespace
