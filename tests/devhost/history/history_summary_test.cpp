// The history's summary as the store writes it beside the records, and as
// the retention drops it with them, on a real SQLite file. The numbers
// come from a snapshot text of each record's own, read by the parser the
// controller's summary uses, so that members that are no number are seen
// to be left out.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "devhost/format/snapshot_numbers.h"
#include "devhost/history/history_store.h"
#include "meter/yd2010_data.h"
#include "tests/support/history_records.h"
#include "tests/support/temp_work_dir.h"
#include "tests/support/time_zone.h"

namespace {

// {"v": volts, "i": amperes, and members that are no number}.
devhost::RecordNumbers numbers_of(const std::string&, const devhost::StoredRecord& r) {
    YD2010_Data_t d{};
    std::memcpy(&d, r.bytes.data(), sizeof d);
    const std::string text =
        "{\"name\":\"meter\",\"v\":" + std::to_string(d.measure_regs[0] / 100.0) +
        ",\"on\":true,\"none\":null,\"i\":" + std::to_string(d.measure_regs[2] / 100.0) +
        ",\"when\":\"" + r.time + "\"}";
    return *devhost::snapshot_number_members(text);
}

struct Stored {
    std::int64_t instant;
    long offset;
    std::uint16_t volts;  // hundredths
};

// A minute's row and its "v" member's figures, as text for a plain compare:
// "minute records first_seq-last_seq first_utc/offset last_utc/offset | count min max sum first
// last".
struct SummaryCase {
    const char* name;
    const char* zone;
    std::vector<Stored> records;
    std::vector<std::string> minutes;
};

constexpr std::int64_t kBase = 1800000000;  // a whole minute, 30,000,000
// 2026-10-25 02:30 in Berlin, twice: summer time, then an hour later winter time.
constexpr std::int64_t kSummer0230 = 1792888200;
constexpr std::int64_t kWinter0230 = 1792891800;

std::vector<SummaryCase> cases() {
    return {
        {"minutes with a gap",
         "UTC",
         {{kBase, 0, 23000}, {kBase + 30, 0, 23200}, {kBase + 130, 0, 23100}},
         {"30000000 2 1-2 1800000000/0 1800000030/0 | 2 230 232 462 230 232",
          "30000002 1 3-3 1800000130/0 1800000130/0 | 1 231 231 231 231 231"}},
        {"a record on a minute's boundary",
         "UTC",
         {{kBase + 59, 0, 23000}, {kBase + 60, 0, 24000}},
         {"30000000 1 1-1 1800000059/0 1800000059/0 | 1 230 230 230 230 230",
          "30000001 1 2-2 1800000060/0 1800000060/0 | 1 240 240 240 240 240"}},
        {"the hour the clocks repeat, by instant",
         "Europe/Berlin",
         {{kSummer0230, 7200, 23000}, {kWinter0230, 3600, 23400}},
         {"29881470 1 1-1 1792888200/7200 1792888200/7200 | 1 230 230 230 230 230",
          "29881530 1 2-2 1792891800/3600 1792891800/3600 | 1 234 234 234 234 234"}},
    };
}

class HistorySummary : public ::testing::Test {
protected:
    std::string path() const { return work.path().string() + "/history.db"; }
    std::vector<std::string> minutes() {
        SqliteFile file(path());
        return file.column(
            "SELECT m.minute || ' ' || m.records || ' ' || m.first_seq || '-' || m.last_seq || ' ' "
            "|| m.first_utc || '/' || m.first_offset || ' ' || m.last_utc || '/' || m.last_offset "
            "|| ' | ' || s.count || printf(' %g %g %g %g %g', s.min, s.max, s.sum, s.first, "
            "s.last) FROM history_minute m JOIN history_summary s ON s.data_id = m.data_id AND "
            "s.minute = m.minute JOIN history_member n ON n.id = s.member AND "
            "n.name = 'v' ORDER BY m.minute");
    }
    TempWorkDir work;
};

TEST_F(HistorySummary, EachMinuteOfTheInstantHoldsItsRecordsFigures) {
    for (const SummaryCase& c : cases()) {
        SCOPED_TRACE(c.name);
        const TimeZone zone(c.zone);
        std::filesystem::remove(path());
        {
            devhost::HistoryStore store(path(), 100);
            store.summarise_with(numbers_of);
            // A batch each: a minute's figures are added to across commits.
            for (const Stored& r : c.records) {
                store.save_batch({{7, 5156, meter_record_at(r.instant, r.offset, r.volts), "yd2010",
                                   r.instant}});
            }
        }
        EXPECT_EQ(minutes(), c.minutes);
        SqliteFile file(path());
        EXPECT_EQ(file.column("SELECT name FROM history_member ORDER BY name"),
                  (std::vector<std::string>{"i", "v"}))
            << "text, true and null are no numbers";
    }
}

// A minute goes once its last record has; one the retention has begun on
// stays, and the thinning reads its records that are left.
TEST_F(HistorySummary, AMinuteGoesWithItsLastRecord) {
    const TimeZone zone("UTC");
    devhost::HistoryStore store(path(), 2);
    store.summarise_with(numbers_of);
    const auto save = [&](std::int64_t at) {
        store.save_batch({{7, 5156, meter_record_at(at, 0, 23000), "yd2010", at}});
    };
    for (const std::int64_t at : {kBase, kBase + 30, kBase + 70}) save(at);
    EXPECT_EQ(minutes().size(), 2u) << "seq 1 is gone, minute 0 keeps seq 2";
    save(kBase + 130);
    EXPECT_EQ(minutes(), (std::vector<std::string>{
                             "30000001 1 3-3 1800000070/0 1800000070/0 | 1 230 230 230 230 230",
                             "30000002 1 4-4 1800000130/0 1800000130/0 | 1 230 230 230 230 230"}));
    SqliteFile file(path());
    EXPECT_EQ(file.number("SELECT count(*) FROM history_summary WHERE minute = 30000000"), 0);
}

// A record the summary cannot be read of leaves its minute, and all before
// it, to the records: the summary of that device begins after it.
TEST_F(HistorySummary, ARecordNotSummarisedMovesTheSummarysBeginningPastIt) {
    const TimeZone zone("UTC");
    devhost::HistoryStore store(path(), 100);
    store.summarise_with([](const std::string& type, const devhost::StoredRecord& r) {
        if (type == "broken") throw std::runtime_error("not decoded");
        return numbers_of(type, r);
    });
    store.save_batch({{7, 5156, meter_record_at(kBase, 0, 23000), "yd2010", kBase},
                      {7, 5156, meter_record_at(kBase + 90, 0, 23000), "broken", kBase + 90},
                      {7, 5156, meter_record_at(kBase + 200, 0, 23000), "yd2010", kBase + 200}});
    SqliteFile file(path());
    EXPECT_EQ(file.number("SELECT minute FROM history_summary_from WHERE data_id = 7"), 30000002);
    EXPECT_EQ(file.number("SELECT count(*) FROM history_minute"), 2);
}

}  // namespace
