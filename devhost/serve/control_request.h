// A request for one of a device's control codes, as every front door takes
// it: the control socket, MQTT's <prefix>/<data id>/control, and `devhost
// ctl`, which writes the socket's. One JSON object:
//
//   {"code": 206, "words": [10, 500]}                 register words
//   {"code": 310, "text": "{\"signal_id\": \"x\"}"}   the bytes of a text
//   {"code": 7, "hex": "0a0b"}                        bytes, two digits each
//   {"code": 801, "reply_capacity": 65536}            room for the reply
//
// "payload" is another name for "words" and "out_len" for "reply_capacity":
// MQTT's clients were given those. The socket's request also carries
// "op": "control", names its device ("data_id") and may ask to "wait" for a
// write's outcome; MQTT's topic names the device, and its request may carry
// a correlation id ("id") that its reply hands back as it came. A member
// given as null is one not given.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <json/value.h>

namespace devhost {

// A whole request: a line on the socket, a message's payload on MQTT.
constexpr std::size_t kMaxControlRequestBytes = 64 * 1024;
// What a request hands its device, in whichever form it is written.
constexpr std::size_t kMaxControlPayload = 16 * 1024;
// The room a device may be given for its reply, and what it gets by default.
constexpr int kMaxControlReply = 64 * 1024;

enum class ControlDoor { Socket, Mqtt };

struct ControlRequest {
    Json::Value id;             // MQTT's correlation id; null when none
    std::uint32_t data_id = 0;  // the socket's; MQTT's topic names the device
    int code = 0;
    std::vector<unsigned char> payload;  // words low byte first, as the device reads them
    int reply_capacity = kMaxControlReply;
    bool wait = false;  // the socket's: ask the write's outcome right after
};

struct ParsedControl {
    std::optional<ControlRequest> request;
    Json::Value id;     // as far as it could be read, for the refusal's reply
    std::string error;  // why there is no request
};

// A request's text as one JSON object, read strictly (format/strict_json.h)
// and at most kMaxControlRequestBytes long; nullopt with `error` saying why.
// The socket reads every request so, whatever its "op".
std::optional<Json::Value> read_request_object(std::string_view text, std::string& error);

// The request of an object read so, or of the whole text.
ParsedControl control_request_of(const Json::Value& object, ControlDoor door);
ParsedControl parse_control_request(std::string_view text, ControlDoor door);

// What is wrong with `object`'s member `name` as an integer from `low` to
// `high`, for the refusal's reply; empty when it is one. Every request's
// numbers are read through it, so that each op says the same of them.
std::string integer_refusal(const Json::Value& object, const char* name, std::int64_t low,
                            std::int64_t high);

// The socket's request for `request`, its payload in hex: what `devhost ctl`
// sends.
Json::Value control_request_json(const ControlRequest& request);

}  // namespace devhost
