// A value query is always refused; the message tells the host why.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include <boost/date_time/posix_time/posix_time.hpp>

#include "publish/value_query.h"
#include "tests/support/capture_stdout.h"
#include "tests/support/device_fixture.h"

namespace {

using boost::posix_time::ptime;
using boost::posix_time::seconds;

// Checks the refusal text in two steps: first the function that chooses it, with a fixed clock,
// then Get_Value on a device. Get_Value refuses by throwing std::out_of_range, and the refusal
// helper turns that into a string to compare. The device is taken from not ready to ready to
// outdated.
TEST(ValueQuery, MessageFollowsTheAgeOfTheData) {
    const ptime now(boost::gregorian::date(2026, 12, 18), boost::posix_time::hours(9));
    // Missing data outranks age, so 1000 seconds without data still reads as not ready. The limit
    // is inclusive: 60 seconds is current, 61 is timed out. A negative age counts as current.
    const struct {
        bool ready;
        long age;
        const char* message;
    } cases[] = {
        {false, 0, "数据未就绪"},    {false, 1000, "数据未就绪"}, {true, 0, "不支持变量"},
        {true, 60, "不支持变量"},    {true, 61, "数据已超时"},    {true, 86400, "数据已超时"},
        {true, -3600, "不支持变量"},  // clock set back
    };
    for (const auto& c : cases) {
        EXPECT_STREQ(yd2010::value_query_refusal(c.ready, now - seconds(c.age), now), c.message)
            << "ready " << c.ready << " age " << c.age;
    }
}

// Only std::out_of_range is caught; any other exception fails the test. The final text matches no
// refusal, so a query that returns normally fails too.
std::string refusal(const YD2010& dev, unsigned index, const std::string& name) {
    try {
        (void)dev.Get_Value(index, name);
    } catch (const std::out_of_range& e) {
        return e.what();
    }
    return "returned a value";
}

using DeviceQuery = DeviceFixture;

TEST_F(DeviceQuery, RefusesInEveryStateWithoutChangingAnything) {
    EXPECT_EQ(refusal(dev, 0, ""), "数据未就绪");
    CaptureStdout out;
    // 105 bytes are one full record, and loading it makes the data ready.
    dev.LoadFromCache(std::string(105, '\x01'));
    const Json::Value snapshot = dev.json_data_;
    const auto time = dev.json_time_;
    const auto bytes = record();
    for (unsigned index : {0u, 7u, 4294967295u}) {
        EXPECT_EQ(refusal(dev, index, "A相电压"), "不支持变量");
        EXPECT_EQ(refusal(dev, index, "nonsense"), "不支持变量");
    }
    // 300 seconds is past the limit of 60, so the message changes although the data is the same.
    dev.last_update_ -= boost::posix_time::minutes(5);
    EXPECT_EQ(refusal(dev, 1, "x"), "数据已超时");
    EXPECT_EQ(dev.json_data_, snapshot);
    EXPECT_EQ(dev.json_time_, time);
    EXPECT_EQ(record(), bytes);
    EXPECT_TRUE(dev.data_ready_);
}

}  // namespace
