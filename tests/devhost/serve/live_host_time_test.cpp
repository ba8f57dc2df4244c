// The time a device's status shows for its latest record, in the hour the
// clocks go back, when the record's own local time comes twice.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "devhost/history/history_time.h"
#include "devhost/serve/live_host.h"
#include "devhost/events/event_log.h"
#include "tests/support/idle_device.h"
#include "meter/yd2010_data.h"
#include "tests/support/time_zone.h"

namespace {

// 02:20 on the night summer time ended in 2025: 00:20 UTC (CEST), then
// 01:20 UTC (CET).
std::vector<unsigned char> record_in_the_repeated_hour() {
    YD2010_Data_t r{};
    r.data_id = 12;
    r.year = 2025;
    r.month = 10;
    r.day = 26;
    r.hour = 2;
    r.minute = 20;
    std::vector<unsigned char> bytes(sizeof r);
    std::memcpy(bytes.data(), &r, sizeof r);
    return bytes;
}

constexpr std::int64_t kSecondComing = 1761441600;  // 2025-10-26T01:20:00Z

std::string shown_time(const devhost::DeviceStatus& s) {
    return devhost::stored_time_text(s.last_update, s.last_update_instant);
}

TEST(LiveHostTime, TheLatestRecordsTimeCarriesTheOffsetThatApplied) {
    const TimeZone berlin("CET-1CEST,M3.5.0,M10.5.0/3");
    IdleDevice device;
    devhost::EventLog events;
    devhost::LiveHost host{12, device, events};
    const auto record = record_in_the_repeated_hour();

    // Handed over now, long after both: the record is of its second coming.
    host.SaveDeviceHistory(record.data(), static_cast<unsigned>(record.size()));
    EXPECT_EQ(shown_time(host.status()), "2025-10-26T02:20:00+01:00");

    // Restored from a row that stored its instant: the row says which,
    // where the text alone would be taken for the first coming.
    host.restore_begins(record, kSecondComing);
    host.SaveDeviceHistory(record.data(), static_cast<unsigned>(record.size()));
    host.restore_ended();
    EXPECT_EQ(shown_time(host.status()), "2025-10-26T02:20:00+01:00");
    host.snapshot_shown(Json::Value(Json::objectValue));
    const devhost::ShownSnapshot shown = host.shown();
    EXPECT_EQ(devhost::stored_time_text(shown.update, shown.update_instant),
              "2025-10-26T02:20:00+01:00")
        << "the live view shows the same time as the status";
}

}  // namespace
