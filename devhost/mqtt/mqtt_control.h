// Control requests that arrive from the broker on <prefix>/<data id>/control
// and their replies on <prefix>/<data id>/control/reply:
//
//   {"id": "r1", "code": 206, "payload": [10, 500]}       register words
//   {"id": 7, "code": 310, "text": "{\"signal_id\": ...}"}  bytes of a text
//   {"id": "r2", "code": 801, "out_len": 65536}
//
// Every size is bounded before anything is allocated for it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <json/value.h>

#include "devhost/serve/link_worker.h"

namespace devhost {

constexpr std::size_t kMaxControlRequestBytes = 64 * 1024;
constexpr std::size_t kMaxControlWords = 256;
constexpr std::size_t kMaxControlTextBytes = 16 * 1024;
constexpr int kMaxControlReplyBytes = 64 * 1024;

struct ControlRequest {
    Json::Value id;  // the caller's correlation id, handed back as it came
    int code = 0;
    std::vector<unsigned char> payload;
    int out_len = kMaxControlReplyBytes;
};

struct ParsedControl {
    std::optional<ControlRequest> request;
    Json::Value id;     // as far as it could be read, for the error's reply
    std::string error;  // why there is no request
};

// The data id of "<prefix>/<data id>/control", or nullopt for another topic.
std::optional<std::uint32_t> control_topic_data_id(const std::string& prefix,
                                                   const std::string& topic);

ParsedControl parse_control_request(const void* data, std::size_t size);

// The reply's payload: the correlation id, result, out_used and the reply
// itself, in the form the device's profile gives the code: text, the signed
// 32-bit write outcome, null for an address, hex for every other code.
std::string control_reply_payload(const ControlRequest& request, const ControlReply& reply);
std::string control_error_payload(const Json::Value& id, const std::string& error);

}  // namespace devhost
