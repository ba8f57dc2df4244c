// The thinning of a long range read from the history's summary, against the
// same thinning read from the records alone (the same file without its
// summary): every point the same, on the same records, through the
// plug-in's own decoding. The records have a gap, a spike, and a retention
// that has begun on their oldest minute; the ranges end mid-minute too.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <json/writer.h>

#include "devhost/history/history_store.h"
#include "devhost/history/record_decoder.h"
#include "devhost/history/record_numbers.h"
#include "devhost/http/history_query.h"
#include "tests/support/history_records.h"
#include "tests/support/json_text.h"
#include "tests/support/temp_work_dir.h"
#include "tests/support/time_zone.h"

namespace {

constexpr std::int64_t kSummaryStart = 1800000000;  // a whole minute
constexpr std::int64_t kStep = 7;                   // seconds: minutes of 8 or 9 records

struct RangeCase {
    const char* name;
    std::int64_t since;
    std::int64_t until;
    std::size_t points;
    std::vector<std::string> fields;  // none: every number
};

class SummaryThinning : public ::testing::Test {
protected:
    SummaryThinning() : zone_("UTC"), decoder_(YD2010_PLUGIN_DIR) {}

    std::string summarised() const { return work.path().string() + "/summarised.db"; }
    std::string records_only() const { return work.path().string() + "/records.db"; }

    // Three hours at 7 s, ten minutes missing, a spike; the oldest of
    // them past a retention of 1,400 records.
    void fill() {
        devhost::RecordDecoder summary(YD2010_PLUGIN_DIR);
        {
            devhost::HistoryStore store(summarised(), 1400);
            store.summarise_with(devhost::record_number_reader(summary));
            std::vector<devhost::NewRecord> batch;
            for (std::int64_t t = kSummaryStart + 3; t < kSummaryStart + 3 * 3600; t += kStep) {
                if (t >= kSummaryStart + 3600 && t < kSummaryStart + 4200) continue;
                const auto volts = static_cast<std::uint16_t>(
                    t == kSummaryStart + 5000 + 3 ? 40000 : 22000 + (t * 37) % 2000);
                const auto amps = static_cast<std::uint16_t>(500 + (t * 11) % 300);
                batch.push_back({7, 5156, meter_record_at(t, 0, volts, amps), "yd2010", t});
                if (batch.size() == 64) {
                    store.save_batch(batch);
                    batch.clear();
                }
            }
            store.save_batch(batch);
        }
        std::filesystem::copy_file(summarised(), records_only());
        SqliteFile file(records_only());
        file.make_layout(2);
    }

    Json::Value thinned(const std::string& path, const RangeCase& c) {
        devhost::HistoryPages pages(path);
        devhost::HistoryShape shape;
        shape.fields = c.fields;
        shape.points = c.points;
        devhost::HistoryStream stream(pages, decoder_, "yd2010", 7, {c.since, c.until},
                                      devhost::HistoryStream::Format::Json, shape);
        std::string body;
        std::string piece;
        while (stream.next(piece)) body += piece;
        return json(body);
    }

    TimeZone zone_;
    devhost::RecordDecoder decoder_;
    TempWorkDir work;
};

TEST_F(SummaryThinning, EqualsTheThinningOfTheRecords) {
    fill();
    const std::vector<RangeCase> cases = {
        {"the whole, a minute a point",
         kSummaryStart,
         kSummaryStart + 3 * 3600 - 1,
         1000,
         {"A相电压", "A相电流"}},
        {"ragged ends, four minutes a point",
         kSummaryStart + 1234,
         kSummaryStart + 9876,
         50,
         {"A相电压"}},
        {"every number", kSummaryStart + 600, kSummaryStart + 8000, 100, {}},
    };
    for (const RangeCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Json::Value a = thinned(summarised(), c);
        const Json::Value b = thinned(records_only(), c);
        ASSERT_TRUE(a["thinned"].asBool()) << a;
        EXPECT_EQ(a["fields"], b["fields"]);
        EXPECT_GE(a["fields"].size(), c.fields.empty() ? 6u : c.fields.size());
        EXPECT_EQ(a["records"], b["records"]);
        ASSERT_EQ(a["points"].size(), b["points"].size());
        ASSERT_GT(a["points"].size(), 0u);
        for (Json::ArrayIndex i = 0; i < a["points"].size(); ++i) {
            const Json::Value& p = a["points"][i];
            const Json::Value& q = b["points"][i];
            SCOPED_TRACE(q["time"].asString());
            for (const char* same : {"time", "first", "last", "records", "min", "max"}) {
                EXPECT_EQ(p[same], q[same]) << same;
            }
            // Summed by minute first, then by bucket: the last bits may differ.
            for (Json::ArrayIndex f = 0; f < p["mean"].size(); ++f) {
                EXPECT_NEAR(p["mean"][f].asDouble(), q["mean"][f].asDouble(),
                            1e-5 * std::fabs(q["mean"][f].asDouble()));
            }
        }
    }
}

}  // namespace
