// Control requests from the broker, read with every bound checked, and the
// three shapes of their replies.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include <json/reader.h>

#include "tests/support/json_text.h"
#include "devhost/mqtt/mqtt_control.h"
#include "devhost/profile/profile_reader.h"

namespace {

using devhost::parse_control_request;

Json::Value parse(const std::string& text) { return json(text); }

devhost::ParsedControl read(const std::string& text) {
    return parse_control_request(text.data(), text.size());
}

TEST(MqttControlTest, TheDataIdComesFromTheTopicAndNothingElseMatches) {
    EXPECT_EQ(devhost::control_topic_data_id("a/b", "a/b/12/control"), 12u);
    EXPECT_EQ(devhost::control_topic_data_id("a/b", "a/b/4294967295/control"), 4294967295u);
    for (const char* other : {"a/b/4294967296/control", "a/b/012/control", "a/b/-1/control",
                              "a/b/x/control", "a/b//control", "a/b/12/control/reply",
                              "a/c/12/control", "a/b/12/controls", "a/b/control"}) {
        EXPECT_FALSE(devhost::control_topic_data_id("a/b", other)) << other;
    }
}

TEST(MqttControlTest, RequestsBecomeTheBytesTheDeviceReads) {
    auto p = read(R"({"id": "r1", "code": 206, "payload": [10, 500]})");
    ASSERT_TRUE(p.request) << p.error;
    EXPECT_EQ(p.request->id.asString(), "r1");
    EXPECT_EQ(p.request->code, 206);
    EXPECT_EQ(p.request->payload, (std::vector<unsigned char>{10, 0, 0xF4, 0x01}));
    EXPECT_EQ(p.request->out_len, devhost::kMaxControlReplyBytes);

    p = read(R"({"id": 7, "code": 310, "text": "{\"signal_id\": \"x\"}", "out_len": 16})");
    ASSERT_TRUE(p.request) << p.error;
    EXPECT_EQ(p.request->id.asInt(), 7);
    EXPECT_EQ(std::string(p.request->payload.begin(), p.request->payload.end()),
              R"({"signal_id": "x"})");
    EXPECT_EQ(p.request->out_len, 16);

    p = read(R"({"code": 0})");
    ASSERT_TRUE(p.request) << p.error;
    EXPECT_TRUE(p.request->id.isNull());
    EXPECT_TRUE(p.request->payload.empty());
}

TEST(MqttControlTest, BadRequestsAreRefusedWithTheirIdWhereItCouldBeRead) {
    std::string words = "[";
    for (int i = 0; i < 257; ++i) words += (i ? ",1" : "1");
    words += "]";
    const struct {
        std::string text;
        const char* error;
        bool id_read;
    } cases[] = {
        {"", "not valid JSON", false},
        {"{\"id\": ", "not valid JSON", false},
        {"[1, 2]", "must be a JSON object", false},
        {R"({"id": [1], "code": 1})", "\"id\" must be a string of up to 128 bytes", false},
        {R"({"id": ")" + std::string(129, 'x') + R"(", "code": 1})", "\"id\" must be a string",
         false},
        {R"({"id": "a", "code": "206"})", "\"code\" must be an integer", true},
        {R"({"id": "a", "code": 4294967296})", "\"code\" must be an integer", true},
        {R"({"id": "a", "code": 18446744073709551615})", "\"code\" must be an integer", true},
        {R"({"id": "a", "code": 1, "payload": [18446744073709551615]})", "integers from 0 to 65535",
         true},
        {R"({"id": "a", "code": 1, "out_len": 18446744073709551615})",
         "\"out_len\" must be an integer", true},
        {R"({"id": "a"})", "\"code\" must be an integer", true},
        {R"({"id": "a", "code": 1, "payload": [1], "text": "x"})", "not both", true},
        {R"({"id": "a", "code": 1, "payload": [65536]})", "integers from 0 to 65535", true},
        {R"({"id": "a", "code": 1, "payload": [-1]})", "integers from 0 to 65535", true},
        {R"({"id": "a", "code": 1, "payload": "0a00"})", "must be an array of up to 256", true},
        {R"({"id": "a", "code": 1, "payload": )" + words + "}", "must be an array of up to 256",
         true},
        {R"({"id": "a", "code": 1, "text": ")" + std::string(16 * 1024 + 1, 'x') + "\"}",
         "\"text\" must be a string of up to 16384 bytes", true},
        {R"({"id": "a", "code": 1, "out_len": 65537})",
         "\"out_len\" must be an integer from 0 to 65536", true},
        {R"({"id": "a", "code": 1, "outlen": 4})",
         "\"outlen\" is not a member of a control request", true},
        {R"({"id": "a", "id": "b", "code": 1})", "not valid JSON: \"id\" is given twice", false},
        // Read as the configuration and the control socket read theirs.
        {R"({"id": "a", "code": 1} {"id": "b", "code": 2})", "not valid JSON", false},
        {R"({"id": "a", "code": 01})", "not valid JSON: \"code\" is written 01", false},
        {R"({"id": "a", "code": 1, "out_len": 1e-400})", "\"out_len\" is 1e-400, too small", false},
        {std::string(1100, '['), "not valid JSON", false},
        {R"({"id": "a", "code": 1, "payload": [[[[[[[[[1]]]]]]]]]})", "not valid JSON", false},
        {std::string(2000, '[') + std::string(2000, ']'), "not valid JSON", false},
    };
    for (const auto& c : cases) {
        const auto p = read(c.text);
        EXPECT_FALSE(p.request) << c.text.substr(0, 80);
        EXPECT_NE(p.error.find(c.error), std::string::npos)
            << c.text.substr(0, 80) << " -> " << p.error;
        EXPECT_EQ(p.id.isString() && p.id.asString() == "a", c.id_read) << c.text.substr(0, 80);
    }
    const std::string huge(devhost::kMaxControlRequestBytes + 1, ' ');
    EXPECT_NE(read(huge).error.find("larger than 65536 bytes"), std::string::npos);
}

TEST(MqttControlTest, RepliesCarryTextOutcomeOrHexByCode) {
    devhost::ControlRequest req;
    req.id = "r9";
    devhost::ControlReply reply;
    reply.result = 0;
    reply.device_type = "yd2010";
    reply.profile = std::make_shared<const devhost::DeviceProfile>(
        devhost::read_device_profile(YD2010_PLUGIN_DIR "/yd2010.profile.json", "yd2010"));

    req.code = 801;
    const std::string snapshot = R"({"A相电压":230})";
    reply.reply.assign(snapshot.begin(), snapshot.end());
    reply.out_used = static_cast<int>(snapshot.size());
    Json::Value r = parse(devhost::control_reply_payload(req, reply));
    EXPECT_EQ(r["id"].asString(), "r9");
    EXPECT_EQ(r["code"].asInt(), 801);
    EXPECT_EQ(r["result"].asInt(), 0);
    EXPECT_EQ(r["out_used"].asInt(), static_cast<int>(snapshot.size()));
    EXPECT_EQ(r["reply"].asString(), snapshot);

    for (int code : {0, 1, 5000}) {
        req.code = code;
        const std::int32_t outcome = -1;
        reply.reply.resize(4);
        std::memcpy(reply.reply.data(), &outcome, 4);
        reply.out_used = 4;
        EXPECT_EQ(parse(devhost::control_reply_payload(req, reply))["reply"].asInt(), -1) << code;
    }
    reply.reply.clear();
    reply.out_used = 0;
    EXPECT_TRUE(parse(devhost::control_reply_payload(req, reply))["reply"].isNull());

    req.code = 206;
    reply.reply = {0x10, 0x20, 0xAB, 0x00};
    reply.out_used = 4;
    EXPECT_EQ(parse(devhost::control_reply_payload(req, reply))["reply"].asString(), "1020ab00");
    // An address in devhost's memory never leaves it.
    req.code = 803;
    EXPECT_TRUE(parse(devhost::control_reply_payload(req, reply))["reply"].isNull());

    req.code = 206;
    reply.reply.clear();
    reply.out_used = 0;
    reply.failed_exchange = devhost::ExchangeResult{};
    reply.failed_exchange->error =
        "write of register 10 (function 06): Illegal data value (exception 03)";
    reply.failed_exchange->exception = 3;
    r = parse(devhost::control_reply_payload(req, reply));
    EXPECT_EQ(r["result"].asInt(), 0) << "the device took the request";
    EXPECT_EQ(r["link_error"].asString(), reply.failed_exchange->error);
    EXPECT_EQ(r["exception"].asInt(), 3);
    reply.failed_exchange.reset();

    reply.result = -1;
    reply.error = "the device raised: bad";
    r = parse(devhost::control_reply_payload(req, reply));
    EXPECT_EQ(r["reply"].asString(), "");
    EXPECT_EQ(r["result"].asInt(), -1);
    EXPECT_EQ(r["error"].asString(), "the device raised: bad");

    // A type whose plug-in ships no profile: its replies are bytes, whatever
    // the code.
    reply.device_type = "othermeter";
    reply.profile.reset();
    reply.result = 0;
    reply.error.clear();
    for (int code : {801, 5000}) {
        req.code = code;
        reply.reply = {0x7B, 0x7D};
        EXPECT_EQ(parse(devhost::control_reply_payload(req, reply))["reply"].asString(), "7b7d")
            << code;
    }

    r = parse(devhost::control_error_payload(Json::Value(5), "too many"));
    EXPECT_EQ(r["id"].asInt(), 5);
    EXPECT_EQ(r["result"].asInt(), -1);
    EXPECT_EQ(r["error"].asString(), "too many");
}

}  // namespace
