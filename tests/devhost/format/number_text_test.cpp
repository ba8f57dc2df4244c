// One reading, one text: how devhost writes a number in every output.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

#include <json/value.h>

#include "devhost/format/csv_text.h"
#include "devhost/format/json_text.h"
#include "devhost/format/number_text.h"

namespace {

TEST(NumberText, TheShortestTextThatReadsBackTheSameNumber) {
    const struct {
        double value;
        const char* text;
    } cases[] = {
        // The meter's single-precision readings, widened to double.
        {397.16f, "397.16"},
        {220.1f, "220.1"},
        {0.1f, "0.1"},
        {-1.6f, "-1.6"},
        {std::numeric_limits<float>::denorm_min(), "1e-45"},
        // A whole float beyond 2^53 reads back as its double.
        {std::numeric_limits<float>::max(), "3.4028234663852886e+38"},
        // Doubles that no float holds.
        {0.1, "0.1"},
        {1.0 / 3, "0.3333333333333333"},
        {220.1, "220.1"},
        {0.30000000000000004, "0.30000000000000004"},
        {std::numeric_limits<double>::denorm_min(), "5e-324"},
        {1.2345678901234567e307, "1.2345678901234567e+307"},
        // Whole numbers, also where a float holds them (1e10 and 16777218
        // do; their float texts would read back as other doubles).
        {246.0, "246"},
        {1e10, "10000000000"},
        {16777218.0, "16777218"},
        {1766122496.0, "1766122496"},
        {9007199254740991.0, "9007199254740991"},
        {-9007199254740991.0, "-9007199254740991"},
        {18446744073709551616.0, "18446744073709551616"},
        {1e300, "1e+300"},
        {0.0, "0"},
        {-0.0, "-0"},
        {std::nan(""), "nan"},
        {std::numeric_limits<double>::infinity(), "inf"},
        {-std::numeric_limits<double>::infinity(), "-inf"},
    };
    for (const auto& c : cases) {
        const std::string text = devhost::number_text(c.value);
        EXPECT_EQ(text, c.text) << "of " << c.value;
        if (!std::isfinite(c.value)) continue;
        const float as_float = static_cast<float>(c.value);
        const bool is_float = std::fabs(c.value) <= std::numeric_limits<float>::max() &&
                              static_cast<double>(as_float) == c.value;
        const bool whole = c.value == std::trunc(c.value);
        if (is_float && !whole) {
            EXPECT_EQ(std::strtof(text.c_str(), nullptr), as_float) << text;
        } else {
            EXPECT_EQ(std::strtod(text.c_str(), nullptr), c.value) << text;
        }
        EXPECT_EQ(std::signbit(std::strtod(text.c_str(), nullptr)), std::signbit(c.value)) << text;
    }
}

// JSON has no NaN or infinity, CSV no spelling of them a spreadsheet reads:
// null and an empty field.
TEST(NumberText, JsonAndCsvWriteTheSameTextAndNothingForWhatIsNoNumber) {
    Json::Value v;
    v["volts"] = static_cast<double>(397.16f);
    v["nan"] = std::nan("");
    v["inf"] = -std::numeric_limits<double>::infinity();
    v["cycles"] = Json::UInt64(18446744073709551615ULL);
    v["low"] = Json::Int64(std::numeric_limits<Json::Int64>::min());
    v["text"] = "a \"b\"\n\x01 相";
    v["list"][0] = 0.1f;
    EXPECT_EQ(devhost::json_text(v),
              "{\"cycles\":18446744073709551615,\"inf\":null,\"list\":[0.1],"
              "\"low\":-9223372036854775808,\"nan\":null,\"text\":\"a \\\"b\\\"\\n\\u0001 相\","
              "\"volts\":397.16}");
    EXPECT_EQ(devhost::csv_value(v["volts"]), "397.16");
    EXPECT_EQ(devhost::csv_value(v["nan"]), "");
    EXPECT_EQ(devhost::csv_value(v["inf"]), "");
    EXPECT_EQ(devhost::csv_value(v["cycles"]), "18446744073709551615");
    EXPECT_EQ(devhost::csv_value(v["text"]), "\"a \"\"b\"\"\n\x01 相\"");
}

}  // namespace
