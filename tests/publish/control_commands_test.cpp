// Control requests: register writes confirmed by the meter's reply, the
// snapshot handed out, signal requests checked before the host sees them.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include <json/value.h>

#include "publish/json_text.h"
#include "tests/support/capture_stdout.h"
#include "tests/support/request_words.h"
#include "tests/support/device_fixture.h"

namespace {

// Sends requests through DeviceIoControl to a device with a recording host, then checks the return
// code, the reply buffer, the used length and the device's own fields. The ioctl helper refills
// the shared buffer and length with marker values before each call, so an output left alone can be
// told from one that was written. A register write leaves write_result_ at -1 until reply() brings
// the meter's words and settles it. The order write, reply, read result therefore matters inside a
// test.
class Control : public DeviceFixture {
protected:
    // An empty request goes out as a null pointer with length 0. out_len is only what the device
    // is told: the buffer behind it always has 256 bytes, so tests can claim a short or negative
    // size.
    int ioctl(int code, const std::vector<unsigned char>& in, int out_len = 64) {
        out.assign(256, 0xEE);
        used = -123;
        return dev.DeviceIoControl(code, in.empty() ? nullptr : in.data(),
                                   static_cast<int>(in.size()), out.data(), out_len, used);
    }
    static std::vector<unsigned char> words(std::initializer_list<std::uint16_t> ws) {
        return request_words(ws);
    }
    static std::vector<unsigned char> text(const std::string& s) { return {s.begin(), s.end()}; }
    // The device puts the write result into the first four reply bytes. Calling this overwrites
    // out and used, so check an earlier reply first. Had nothing been written, the marker bytes
    // would give a number that no test expects.
    int reported_write_result() {
        ioctl(1, {});
        int r;
        std::memcpy(&r, out.data(), 4);
        return r;
    }

    // Lives as long as the test, so the lines of all its requests add up in one list.
    CaptureStdout stdout_;
    std::vector<unsigned char> out;
    int used = 0;
};

TEST_F(Control, EveryCodeWritesItsLineFirst) {
    for (int code : {206, 210, 310, 320, 801, 803, 0, -5, 999}) {
        ioctl(code, {});
    }
    // The last argument is out_len: a negative reply size alone gets this otherwise valid write
    // refused.
    ioctl(206, words({1, 2}), -1);  // refused, still logged
    EXPECT_EQ(stdout_.lines(), (std::vector<std::string>{
                                   "YD2010::DeviceIoControl 206", "YD2010::DeviceIoControl 210",
                                   "YD2010::DeviceIoControl 310", "YD2010::DeviceIoControl 320",
                                   "YD2010::DeviceIoControl 801", "YD2010::DeviceIoControl 803",
                                   "YD2010::DeviceIoControl 0", "YD2010::DeviceIoControl -5",
                                   "YD2010::DeviceIoControl 999", "YD2010::DeviceIoControl 206"}));
}

TEST_F(Control, SingleWriteIsSentAndConfirmedByItsEcho) {
    // Starts from an old outcome, so that the -1 below proves a new write clears it.
    dev.write_result_ = 3;
    // The first word is the register, the second its value, which also becomes the echo to wait
    // for.
    EXPECT_EQ(ioctl(206, words({10, 500})), 0);
    EXPECT_EQ(used, -123) << "no reply for a write";
    EXPECT_EQ(dev.current_tab_, 206);
    EXPECT_EQ(dev.write_result_, -1);
    EXPECT_EQ(dev.write_expect_, 500);
    EXPECT_EQ(host.ops(), (std::vector<std::string>{"OpenPort", "modbus_write_register"}));
    EXPECT_EQ(host.calls[1].args, "10,500");
    EXPECT_EQ(reported_write_result(), -1) << "in flight";

    // The echo equals write_expect_, so the result goes from -1 to 1. The next write expects 501
    // but gets 500, which ends in 3.
    reply({500});
    EXPECT_EQ(reported_write_result(), 1);
    ioctl(206, words({10, 501}));
    reply({500});
    EXPECT_EQ(reported_write_result(), 3);
}

TEST_F(Control, MultipleWriteCountsWholeWords) {
    for (int extra : {0, 1}) {
        host.clear();
        // Five words make 10 bytes: the register and four values. With the extra byte there are
        // 11, still five whole words, so the count stays 4.
        auto req = words({100, 1, 2, 3, 4});
        if (extra) req.push_back(0x55);  // odd last byte ignored
        EXPECT_EQ(ioctl(210, req), 0);
        EXPECT_EQ(dev.current_tab_, 210);
        EXPECT_EQ(dev.write_expect_, 4);
        ASSERT_EQ(host.calls_of("modbus_write_registers").size(), 1u);
        EXPECT_EQ(host.calls_of("modbus_write_registers")[0].args, "100,4,1,2,3,4");
    }
    // What is compared is the count: 4 sent and 4 confirmed gives 1. The next request carries one
    // value, so the same reply with its 4 is a mismatch and gives 3.
    reply({16, 4});
    EXPECT_EQ(reported_write_result(), 1);
    ioctl(210, words({100, 9}));
    reply({16, 4});
    EXPECT_EQ(reported_write_result(), 3);

    // The first register and 123 values: as many as one request carries.
    EXPECT_EQ(ioctl(210, std::vector<unsigned char>(2 * 124, 1)), 0);
    // 248 bytes are 124 words, and the register takes one of them.
    EXPECT_EQ(dev.write_expect_, 123);
}

TEST_F(Control, ShortOrNegativeRequestsAreRefusedBeforeAnythingChanges) {
    // The first register and 124 values: one more than function 16 carries.
    const std::vector<unsigned char> too_many(2 * 125, 1);
    // Values that an accepted request would replace, so that even a partial change before the
    // refusal shows.
    dev.current_tab_ = 12;
    dev.write_result_ = 1;
    dev.write_expect_ = 77;
    // Lengths stand apart from the data so that they can be negative. The cases are writes below
    // the four bytes that a register and one value need, negative input or output lengths, and a
    // write of 250 bytes, which is 125 words and so 124 values.
    struct {
        int code;
        std::vector<unsigned char> in;
        int in_len;
        int out_len;
    } cases[] = {
        {206, {}, 0, 64},        {206, {1, 0, 2}, 3, 64},     {210, {}, 0, 64},
        {210, {1, 0, 2}, 3, 64}, {206, {1, 0, 2, 0}, -4, 64}, {801, {}, 0, -1},
        {1, {}, -1, 64},         {310, {'{', '}'}, 2, -8},    {210, too_many, 250, 64},
    };
    // Calls the device directly, because the ioctl helper takes the input length from the vector
    // and could not pass a wrong one.
    for (const auto& c : cases) {
        int u = -9;
        out.assign(64, 0xEE);
        EXPECT_EQ(dev.DeviceIoControl(c.code, c.in.empty() ? nullptr : c.in.data(), c.in_len,
                                      out.data(), c.out_len, u),
                  -1)
            << "code " << c.code << " in_len " << c.in_len << " out_len " << c.out_len;
        EXPECT_EQ(u, -9);
    }
    EXPECT_EQ(dev.current_tab_, 12);
    EXPECT_EQ(dev.write_result_, 1);
    EXPECT_EQ(dev.write_expect_, 77);
    // Not even OpenPort shows, though it comes first for accepted requests.
    EXPECT_TRUE(host.calls.empty());
}

TEST_F(Control, SignalRequestsAreCheckedThenPassedOnUnchanged) {
    // A value of the host's own, so that getting it back proves its answer is passed through.
    host.ioctl_result = 42;
    const auto good = text(R"({"signal_id":"x"})");
    EXPECT_EQ(ioctl(310, good), 42);
    EXPECT_EQ(dev.current_tab_, 310);
    EXPECT_EQ(dev.write_result_, -1);
    EXPECT_EQ(host.ops(), (std::vector<std::string>{"OpenPort", "DeviceIoControl"}));
    // Code, input length, reply size and the used length as the caller set it: the device has not
    // touched the last one.
    EXPECT_EQ(host.calls[1].args, "310,17,64,-123");
    EXPECT_EQ(host.calls[1].bytes, good);

    host.clear();
    // The port is opened before the text is parsed, so OpenPort shows although the request ends
    // with -1 and never reaches the host.
    EXPECT_EQ(ioctl(310, text("{not json")), -1);
    EXPECT_EQ(host.ops(), (std::vector<std::string>{"OpenPort"}));
    EXPECT_EQ(dev.current_tab_, 310);

    // 320 checks only outside the unicom convention.
    for (int mode : {1, 2, 3, 5}) {
        // Clearing drops the recorded calls but keeps ioctl_result, since 42 is still expected
        // afterwards.
        host.clear();
        dev.b_mode_ = mode;
        EXPECT_EQ(ioctl(320, text("{not json")), mode == 1 ? 42 : -1) << "mode " << mode;
        EXPECT_EQ(ioctl(320, good), 42) << "mode " << mode;
    }
}

TEST_F(Control, SignalRequestsThatAreNoObjectReachTheCallerAsJsonErrors) {
    dev.b_mode_ = 3;
    EXPECT_EQ(ioctl(310, text("null")), 0) << "null is an empty object";
    // jsoncpp looks up members in objects and in null only; on an array or a number the lookup
    // throws, and the exception passes through DeviceIoControl to the caller.
    EXPECT_THROW(ioctl(310, text("[1,2]")), Json::LogicError);
    EXPECT_THROW(ioctl(320, text("5")), Json::LogicError);
    EXPECT_EQ(ioctl(310, text(R"({"signal_id":[1]})")), 0) << "310 only looks the member up";
    // 320 also needs the member as text. jsoncpp turns the number 12 into a string but throws for
    // an object.
    EXPECT_THROW(ioctl(320, text(R"({"signal_id":{"a":1}})")), Json::LogicError);
    EXPECT_EQ(ioctl(320, text(R"({"signal_id":12})")), 0);
}

TEST_F(Control, SnapshotTextIsTheCompactLineOrTheSizeNeeded) {
    poll(std::vector<std::uint16_t>(41, 22000), {100, 0, 40, 0, 0, 0});
    ASSERT_TRUE(dev.json_data_.isObject());
    std::vector<unsigned char> big(4096, 0xEE);
    int n = 0;
    ASSERT_EQ(dev.DeviceIoControl(801, nullptr, 0, big.data(), 4096, n), 0);
    const std::string line(big.begin(), big.begin() + n);
    // The newline is part of the n bytes reported.
    ASSERT_EQ(line.back(), '\n');
    EXPECT_EQ(line.find('\n'), line.size() - 1) << "one line";
    EXPECT_EQ(big[static_cast<std::size_t>(n)], 0xEE) << "no terminating zero";
    EXPECT_NE(line.find(R"("PT":100)"), std::string::npos) << line;
    Json::Value parsed;
    ASSERT_TRUE(yd2010::parse_json(line.data(), line.data() + line.size(), parsed));
    EXPECT_EQ(parsed, dev.json_data_);

    std::vector<unsigned char> small(4096, 0xEE);
    int m = 0;
    // One byte short is enough for a refusal. The length needed comes back in m, so a caller can
    // make room and ask again.
    EXPECT_EQ(dev.DeviceIoControl(801, nullptr, 0, small.data(), n - 1, m), -1);
    EXPECT_EQ(m, n);
    EXPECT_EQ(small, std::vector<unsigned char>(4096, 0xEE)) << "buffer untouched";
    EXPECT_EQ(dev.DeviceIoControl(801, nullptr, 0, nullptr, 4096, m), -1) << "no buffer";
    EXPECT_EQ(m, n);
}

TEST_F(Control, SnapshotAddressAtPointerWidth) {
    constexpr int width = static_cast<int>(sizeof(void*));
#if defined(__arm__)
    static_assert(width == 4, "the 32-bit target hands out 4-byte addresses");
#endif
    // One byte less than a pointer is refused, with the width needed in used and the buffer left
    // alone.
    EXPECT_EQ(ioctl(803, {}, width - 1), -1);
    EXPECT_EQ(used, width);
    EXPECT_EQ(out[0], 0xEE);
    EXPECT_EQ(ioctl(803, {}, width), 0);
    EXPECT_EQ(used, width);
    const Json::Value* address = nullptr;
    // The reply holds the pointer itself.
    std::memcpy(&address, out.data(), sizeof address);  // NOLINT(bugprone-sizeof-expression)
    // The caller gets the address of the live member, not a copy: it ends with the device, and
    // later refills change what it shows.
    EXPECT_EQ(address, &dev.json_data_);
}

TEST_F(Control, OtherCodesReportTheWriteResultBeforeTheHostAnswers) {
    dev.write_result_ = 1;
    host.ioctl_result = 7;
    std::vector<unsigned char> seen;
    // Runs inside the host call, so seen holds the reply buffer as the host finds it, before its
    // own answer can replace it.
    host.on_call = [&](const HostCall& c) {
        if (c.op == "DeviceIoControl") seen.assign(out.begin(), out.begin() + 4);
    };
    EXPECT_EQ(ioctl(555, text("abc")), 7);
    // The int 1 in little-endian byte order.
    EXPECT_EQ(seen, (std::vector<unsigned char>{1, 0, 0, 0}));
    EXPECT_EQ(host.calls.back().args, "555,3,64,4") << "out_used is 4 when the host is called";
    EXPECT_EQ(host.calls.back().bytes, text("abc"));

    // The host's own reply replaces the device's.
    host.ioctl_reply = {9, 9, 9, 9, 9};
    host.ioctl_out_used = 5;
    EXPECT_EQ(ioctl(555, {}), 7);
    EXPECT_EQ(used, 5);
    EXPECT_EQ(out[0], 9);

    // Too small for the result: nothing from the device.
    host.ioctl_reply.clear();
    host.ioctl_out_used = -1;
    // Three bytes cannot hold the four-byte result, so used becomes 0 and the markers stay, yet
    // the host is still asked and its 7 returned.
    EXPECT_EQ(ioctl(555, {}, 3), 7);
    EXPECT_EQ(used, 0);
    EXPECT_EQ(out[0], 0xEE);

    // A signal request resets the result that was set to 1 at the start, and the next read shows
    // -1.
    ioctl(310, text("{}"));
    EXPECT_EQ(reported_write_result(), -1);
}

TEST_F(Control, SnapshotIsRebuiltOnRequestInModesThatDoNotConvertPerCycle) {
    dev.b_mode_ = 2;
    poll(std::vector<std::uint16_t>(41, 22000), {100, 0, 40, 0, 0, 0});
    EXPECT_TRUE(dev.json_data_.isNull()) << "mode 2 cycles do not convert";
    // The request itself triggers the conversion, from the registers that the poll left behind.
    EXPECT_EQ(ioctl(803, {}), 0);
    EXPECT_EQ(dev.json_data_["A相电压"].asDouble(), 220.0);
    // The snapshot carries the time of the data it was made from, not the time of the request.
    EXPECT_EQ(dev.json_time_, dev.last_update_);
}

}  // namespace
