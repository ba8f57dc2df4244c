// The trace lines' texts, written without streams, against what the streams
// themselves write: the lines are read by people and tools alike, so each
// byte stays.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <sstream>
#include <string>

#include <json/writer.h>

#include "alarm/json_value_text.h"

namespace {

// Takes the expected text from the library with its default settings at run time, so the tests
// hold no spelled-out copies of its number format.
std::string by_stream_writer(const Json::Value& v) {
    const std::unique_ptr<Json::StreamWriter> writer(Json::StreamWriterBuilder().newStreamWriter());
    std::ostringstream out;
    writer->write(v, &out);
    return out.str();
}

// Covers reals, integers at both limits, null, a boolean, text that needs escaping and an empty
// object. Non-finite numbers are included because the writer has its own spelling for them.
TEST(JsonValueText, WritesEachValueAsTheStreamWriterDoes) {
    const double inf = std::numeric_limits<double>::infinity();
    const Json::Value values[] = {
        231.5,
        230.0,
        0.1,
        -0.0,
        1e300,
        -1.2345678901234567e-300,
        std::numeric_limits<double>::denorm_min(),
        static_cast<double>(220.1f),
        inf,
        -inf,
        std::nan(""),
        Json::Value(0),
        Json::Value(-42),
        Json::Value(std::numeric_limits<Json::Int64>::min()),
        Json::Value(std::numeric_limits<Json::UInt64>::max()),
        Json::Value(),
        true,
        "2024-3-5 9:7:2",
        "A相电压 \"quoted\"\n",
        Json::Value(Json::objectValue),
    };
    yd2010::JsonValueText texts;
    for (int round = 0; round < 2; ++round) {  // written, then kept
        for (const Json::Value& v : values) {
            // Starting from a non-empty string shows that append() adds to the line and does not
            // replace what is already there.
            std::string out = "prefix:";
            texts.append(out, v);
            EXPECT_EQ(out, "prefix:" + by_stream_writer(v)) << "type " << v.type();
        }
    }
}

TEST(JsonValueText, KeptTextsStayTheirNumbersThroughManyValues) {
    // Far more values than the texts kept, each twice: a slot taken over by
    // another number must never give the old one's text.
    yd2010::JsonValueText values;
    yd2010::StreamFloatText thresholds;
    for (int round = 0; round < 2; ++round) {
        for (int i = 0; i < 3000; ++i) {
            // Gives 3000 different values from -150 to 149.9. The second round meets each number
            // again after many others have competed for its slot.
            const double v = i * 0.1 - 150;
            std::string value_text, threshold_text;
            values.append(value_text, v);
            thresholds.append(threshold_text, static_cast<float>(v));
            std::ostringstream stream;
            stream << static_cast<float>(v);
            // The expected text is written anew for each value, so a stale kept text cannot agree
            // with it by accident. An assertion stops at the first mismatch and avoids thousands
            // of repeats.
            ASSERT_EQ(value_text, by_stream_writer(v));
            ASSERT_EQ(threshold_text, stream.str());
        }
    }
}

// A default ostream shows six significant digits, unlike the JSON writer: 220.1f gives 220.1, 1e6f
// gives 1e+06 and 123456789.0f gives 1.23457e+08. The values lie on both sides of the switch to
// exponents.
TEST(StreamFloat, WritesAsAnOstreamDoes) {
    const float inf = std::numeric_limits<float>::infinity();
    const float values[] = {230.0f,
                            231.5f,
                            0.1f,
                            220.1f,
                            -0.0f,
                            1e-5f,
                            1e6f,
                            1e7f,
                            123456789.0f,
                            std::numeric_limits<float>::min(),
                            std::numeric_limits<float>::max(),
                            inf,
                            -inf,
                            std::nanf("")};
    yd2010::StreamFloatText texts;
    for (const float v : values) {
        std::ostringstream stream;
        stream << v;
        std::string out;
        texts.append(out, v);
        EXPECT_EQ(out, stream.str());
    }
}

}  // namespace
