// The one reading of a control request, for the socket and for MQTT alike:
// the bytes it hands the device, or the refusal that says what is wrong.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "devhost/format/json_text.h"
#include "devhost/serve/control_request.h"

namespace {

using devhost::ControlDoor;
using Bytes = std::vector<unsigned char>;

// Gives request texts to parse_control_request() through either door and compares the result with
// a table row. A good row states the payload bytes, the reply capacity and the wait flag it must
// yield; a bad one states a fragment of the refusal and whether the correlation id survived it.
// The last test goes the other way: it turns a ControlRequest into JSON text and parses that, so
// the writer and the reader are held to the same form. No device or connection takes part.
constexpr ControlDoor kSocket = ControlDoor::Socket;
constexpr ControlDoor kMqtt = ControlDoor::Mqtt;

// The members follow a comma and are pasted in as they are, so the caller gives at least one and
// no comma at the end. The data id is the 12 that the good socket rows are checked for.
std::string socket_request(const std::string& members) {
    return R"({"op": "control", "data_id": 12, )" + members + "}";
}

// A JSON array of n ones. A word makes two bytes, so words(8192) is exactly the 16384 bytes a
// payload may have, and words(8193) is 16386.
std::string words(int n) {
    std::string out = "[";
    for (int i = 0; i < n; ++i) out += i == 0 ? "1" : ",1";
    return out + "]";
}

// The bytes of words(n).
Bytes ones(int n) {
    Bytes out;
    // The word 1 as two bytes, the low one first.
    for (int i = 0; i < n; ++i) out.insert(out.end(), {1, 0});
    return out;
}

TEST(ControlRequest, TheSocketAndMqttFormsBecomeTheSameBytes) {
    const struct {
        ControlDoor door;
        std::string text;
        // Words are laid out low byte first: 500 is 0x01F4 and becomes 0xF4, 1, while 10 becomes
        // 10, 0. Hex and text give their bytes as they stand.
        Bytes payload;
        // 65536 is expected wherever the row names neither reply_capacity nor out_len; a 0 that is
        // given stays 0.
        int capacity;
        bool wait;
    } cases[] = {
        {kSocket,
         socket_request(R"("code": 206, "words": [10, 500])"),
         {10, 0, 0xF4, 1},
         65536,
         false},
        {kSocket,
         socket_request(R"("code": 206, "payload": [10, 500], "wait": true)"),
         {10, 0, 0xF4, 1},
         65536,
         true},
        {kSocket,
         socket_request(R"("code": 7, "hex": "0A0b", "reply_capacity": 16)"),
         {10, 11},
         16,
         false},
        {kSocket,
         socket_request(R"("code": 310, "text": "{}", "out_len": 0)"),
         {'{', '}'},
         0,
         false},
        {kMqtt,
         R"({"id": "r1", "code": 206, "payload": [10, 500]})",
         {10, 0, 0xF4, 1},
         65536,
         false},
        {kMqtt, R"({"code": 7, "hex": "0a0b", "words": null, "out_len": 4})", {10, 11}, 4, false},
        {kMqtt, R"({"code": 0})", {}, 65536, false},
        // As much as a request may carry, in each form.
        {kMqtt, R"({"code": 1, "words": )" + words(8192) + "}", ones(8192), 65536, false},
        {kSocket, socket_request(R"("code": 1, "text": ")" + std::string(16384, 'x') + "\""),
         Bytes(16384, 'x'), 65536, false},
    };
    for (const auto& c : cases) {
        const auto p = devhost::parse_control_request(c.text, c.door);
        // An assertion that ends the test, since the lines below reach through p.request. The text
        // is cut to 80 characters because two rows run to more than 16000.
        ASSERT_TRUE(p.request) << c.text.substr(0, 80) << " -> " << p.error;
        EXPECT_EQ(p.request->payload, c.payload) << c.text.substr(0, 80);
        EXPECT_EQ(p.request->reply_capacity, c.capacity) << c.text.substr(0, 80);
        EXPECT_EQ(p.request->wait, c.wait) << c.text.substr(0, 80);
        // The MQTT form has no data_id member, so there is nothing to compare for it.
        if (c.door == kSocket) {
            EXPECT_EQ(p.request->data_id, 12u);
        }
    }
    // MQTT's correlation id goes with the request, for its reply.
    const auto p = devhost::parse_control_request(cases[4].text, kMqtt);
    // cases[4] is the first MQTT row, the one with "r1". It is picked by position, so a row put in
    // before it shifts the index.
    EXPECT_EQ(p.request->id, Json::Value("r1"));
}

TEST(ControlRequest, BadRequestsAreRefusedWithTheirIdWhereItCouldBeRead) {
    const struct {
        ControlDoor door;
        // Several rows sit just past a bound or would wrap if narrowed before the check:
        // 4294967296 cut to 32 bits is 0, and 18446744073709551615 is -1. Others pin the order of
        // the checks: 65537 spaces are refused for their size and not as bad JSON, and 32770
        // letters "g" for the 16385 bytes they would make and not as bad hex digits.
        std::string text;
        const char* error;
        bool id_read;  // MQTT's "a"
    } cases[] = {
        {kMqtt, "", "not valid JSON", false},
        {kMqtt, "{\"id\": ", "not valid JSON", false},
        {kMqtt, "[1, 2]", "must be a JSON object", false},
        {kMqtt, std::string(65537, ' '), "larger than 65536 bytes", false},
        {kMqtt, R"({"id": [1], "code": 1})", "\"id\" must be a string of up to 128 bytes", false},
        {kMqtt, R"({"id": ")" + std::string(129, 'x') + R"(", "code": 1})",
         "\"id\" must be a string", false},
        {kMqtt, R"({"id": "a", "code": "206"})", "\"code\" must be an integer", true},
        {kMqtt, R"({"id": "a", "code": 4294967296})", "\"code\" must be an integer", true},
        {kMqtt, R"({"id": "a", "code": 18446744073709551615})", "\"code\" must be an integer",
         true},
        {kMqtt, R"({"id": "a"})", "\"code\" must be an integer", true},
        {kMqtt, R"({"id": "a", "code": 1, "payload": [18446744073709551615]})",
         "\"payload\" must be an array of register words, integers from 0 to 65535", true},
        {kMqtt, R"({"id": "a", "code": 1, "payload": [65536]})", "integers from 0 to 65535", true},
        {kMqtt, R"({"id": "a", "code": 1, "words": [-1]})", "\"words\" must be an array", true},
        {kMqtt, R"({"id": "a", "code": 1, "payload": "0a00"})", "\"payload\" must be an array",
         true},
        {kMqtt, R"({"id": "a", "code": 1, "payload": [1], "text": "x"})", "at most one of", true},
        {kMqtt, R"({"id": "a", "code": 1, "payload": [1], "words": [1]})",
         "give \"words\" or \"payload\"", true},
        {kMqtt, R"({"id": "a", "code": 1, "out_len": 1, "reply_capacity": 1})",
         "give \"reply_capacity\" or \"out_len\"", true},
        {kMqtt, R"({"id": "a", "code": 1, "out_len": 18446744073709551615})",
         "\"out_len\" must be an integer from 0 to 65536", true},
        {kMqtt, R"({"id": "a", "code": 1, "out_len": 65537})",
         "\"out_len\" must be an integer from 0 to 65536", true},
        {kMqtt, R"({"id": "a", "code": 1, "outlen": 4})",
         "\"outlen\" is not a member of a control request (id, code, words", true},
        // The socket's own members are no MQTT request's, and MQTT's id no socket's.
        {kMqtt, R"({"id": "a", "code": 1, "wait": true})", "\"wait\" is not a member", true},
        {kMqtt, R"({"id": "a", "code": 1, "data_id": 12})", "\"data_id\" is not a member", true},
        {kSocket, socket_request(R"("code": 1, "id": "a")"),
         "\"id\" is not a member of a control request (op, data_id, code", false},
        {kSocket, R"({"op": "control", "code": 1})",
         "\"data_id\" must be an integer from 0 to 4294967295", false},
        {kSocket, R"({"op": "control", "data_id": 4294967296, "code": 1})",
         "\"data_id\" must be an integer", false},
        {kSocket, socket_request(R"("code": 206, "wait": 1)"), "\"wait\" must be true or false",
         false},
        {kSocket, socket_request(R"("code": 5, "hex": "0g")"), "two for each byte", false},
        {kSocket, socket_request(R"("code": 5, "hex": "abc")"), "two for each byte", false},
        {kSocket, socket_request(R"("code": 5, "text": 5)"), "\"text\" must be a string", false},
        // The payload's bound, whichever form carries it.
        {kMqtt, R"({"id": "a", "code": 1, "words": )" + words(8193) + "}",
         "the payload is 16386 bytes; at most 16384 are taken", true},
        {kSocket, socket_request(R"("code": 1, "text": ")" + std::string(16385, 'x') + "\""),
         "the payload is 16385 bytes", false},
        {kSocket, socket_request(R"("code": 1, "hex": ")" + std::string(2 * 16385, 'g') + "\""),
         "the payload is 16385 bytes", false},
        // Read strictly, as the configuration is.
        {kMqtt, R"({"id": "a", "id": "b", "code": 1})", "not valid JSON: \"id\" is given twice",
         false},
        {kMqtt, R"({"id": "a", "code": 1} {"id": "b", "code": 2})", "not valid JSON", false},
        {kSocket, socket_request(R"("code": 01)"), "\"code\" is written 01", false},
        {kMqtt, R"({"id": "a", "code": 1, "out_len": 1e-400})", "\"out_len\" is 1e-400, too small",
         false},
        {kMqtt, R"({"id": "a", "code": 1, "payload": [[[[[[[[[1]]]]]]]]]})", "not valid JSON",
         false},
        {kSocket, std::string(2000, '[') + std::string(2000, ']'), "not valid JSON", false},
    };
    for (const auto& c : cases) {
        const auto p = devhost::parse_control_request(c.text, c.door);
        EXPECT_FALSE(p.request) << c.text.substr(0, 80);
        // The row holds a fragment of the message, so wording around it may change without
        // touching the table.
        EXPECT_NE(p.error.find(c.error), std::string::npos)
            << c.text.substr(0, 80) << " -> " << p.error;
        // The id must come back even though the request is refused, so that the refusal can be
        // matched to its sender. It is missing where the text did not parse, where the id itself
        // was refused, and in the socket rows, even the one that gives "a".
        EXPECT_EQ(p.id.isString() && p.id.asString() == "a", c.id_read) << c.text.substr(0, 80);
    }
}

// What `devhost ctl` sends is read back as the request it meant.
TEST(ControlRequest, TheClientsRequestReadsBackAsItWasMade) {
    devhost::ControlRequest made;
    // The largest 32-bit value, which a signed int on the way would not hold.
    made.data_id = 4294967295u;
    // The lowest int. It is written as a difference because 2147483648 does not fit an int, so its
    // negation would not have type int.
    made.code = -2147483647 - 1;
    // Three bytes, an odd count that no list of two-byte words can carry, with 0 and 0xFF among
    // them.
    made.payload = {0, 0xFF, 0x7B};
    // This and the wait flag differ from what a request without them reads as, 65536 and false, so
    // a member lost on the way would show.
    made.reply_capacity = 12;
    made.wait = true;
    const auto p =
        devhost::parse_control_request(devhost::json_text(control_request_json(made)), kSocket);
    ASSERT_TRUE(p.request) << p.error;
    EXPECT_EQ(p.request->data_id, made.data_id);
    EXPECT_EQ(p.request->code, made.code);
    EXPECT_EQ(p.request->payload, made.payload);
    EXPECT_EQ(p.request->reply_capacity, made.reply_capacity);
    EXPECT_TRUE(p.request->wait);
}

}  // namespace
