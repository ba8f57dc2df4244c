// Control requests' topics from the broker, and the shapes of their replies
// (the requests are read as the socket's: serve/control_request_test.cpp).
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include <json/reader.h>

#include "tests/support/json_text.h"
#include "devhost/mqtt/mqtt_control.h"
#include "devhost/profile/profile_reader.h"

namespace {

// Calls the control functions directly, with no broker or bridge: a topic is turned into a data
// id, and a request with its reply into JSON text that is parsed back and compared. The second
// test reuses one request and one reply throughout, so each step inherits what the earlier ones
// left and has to clear what it does not want.
TEST(MqttControlTest, TheDataIdComesFromTheTopicAndNothingElseMatches) {
    EXPECT_EQ(devhost::control_topic_data_id("a/b", "a/b/12/control"), 12u);
    EXPECT_EQ(devhost::control_topic_data_id("a/b", "a/b/4294967295/control"), 4294967295u);
    // The first of these is one past the largest 32-bit id, so it must be refused and not wrap to
    // 0; 012 would be a second spelling of 12.
    for (const char* other : {"a/b/4294967296/control", "a/b/012/control", "a/b/-1/control",
                              "a/b/x/control", "a/b//control", "a/b/12/control/reply",
                              "a/c/12/control", "a/b/12/controls", "a/b/control"}) {
        EXPECT_FALSE(devhost::control_topic_data_id("a/b", other)) << other;
    }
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
    Json::Value r = json(devhost::control_reply_payload(req, reply));
    EXPECT_EQ(r["id"].asString(), "r9");
    EXPECT_EQ(r["code"].asInt(), 801);
    EXPECT_EQ(r["result"].asInt(), 0);
    EXPECT_EQ(r["out_used"].asInt(), static_cast<int>(snapshot.size()));
    EXPECT_EQ(r["reply"].asString(), snapshot);

    // The outcome goes in as four raw bytes in the host's own order, so -1 is FF FF FF FF and has
    // to come back as the JSON number -1.
    for (int code : {0, 1, 5000}) {
        req.code = code;
        const std::int32_t outcome = -1;
        reply.reply.resize(4);
        std::memcpy(reply.reply.data(), &outcome, 4);
        reply.out_used = 4;
        EXPECT_EQ(json(devhost::control_reply_payload(req, reply))["reply"].asInt(), -1) << code;
    }
    // The code is still 5000 here: with no bytes to read an outcome from, the reply is null and
    // not 0.
    reply.reply.clear();
    reply.out_used = 0;
    EXPECT_TRUE(json(devhost::control_reply_payload(req, reply))["reply"].isNull());

    req.code = 206;
    // Four bytes, as many as an outcome has, so the code and not the length selects hex: two
    // lower-case digits a byte, the last 00 kept.
    reply.reply = {0x10, 0x20, 0xAB, 0x00};
    reply.out_used = 4;
    EXPECT_EQ(json(devhost::control_reply_payload(req, reply))["reply"].asString(), "1020ab00");
    // An address in devhost's memory never leaves it.
    req.code = 803;
    EXPECT_TRUE(json(devhost::control_reply_payload(req, reply))["reply"].isNull());

    req.code = 206;
    reply.reply.clear();
    reply.out_used = 0;
    reply.failed_exchange = devhost::ExchangeResult{};
    reply.failed_exchange->error =
        "write of register 10 (function 06): Illegal data value (exception 03)";
    reply.failed_exchange->exception = 3;
    r = json(devhost::control_reply_payload(req, reply));
    EXPECT_EQ(r["result"].asInt(), 0) << "the device took the request";
    EXPECT_EQ(r["link_error"].asString(), reply.failed_exchange->error);
    EXPECT_EQ(r["exception"].asInt(), 3);
    reply.failed_exchange.reset();

    // The bytes are still empty and the code still 206, which gives an empty string where 5000
    // gave null.
    reply.result = -1;
    reply.error = "the device raised: bad";
    r = json(devhost::control_reply_payload(req, reply));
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
        // 7B 7D is {} in ASCII, so a reply taken as text under 801 would show here. The hex covers
        // both bytes although out_used is still 0.
        reply.reply = {0x7B, 0x7D};
        EXPECT_EQ(json(devhost::control_reply_payload(req, reply))["reply"].asString(), "7b7d")
            << code;
    }

    // The id is echoed with its JSON type: the number 5 stays a number, as r9 stayed a string.
    r = json(devhost::control_error_payload(Json::Value(5), "too many"));
    EXPECT_EQ(r["id"].asInt(), 5);
    EXPECT_EQ(r["result"].asInt(), -1);
    EXPECT_EQ(r["error"].asString(), "too many");
}

}  // namespace
