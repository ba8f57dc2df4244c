// Control requests that arrive from the broker on <prefix>/<data id>/control
// and their replies on <prefix>/<data id>/control/reply:
//
//   {"id": "r1", "code": 206, "payload": [10, 500]}       register words
//   {"id": 7, "code": 310, "text": "{\"signal_id\": ...}"}  bytes of a text
//   {"id": "r2", "code": 801, "out_len": 65536}
//
// read as the control socket reads its own (serve/control_request.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <json/value.h>

#include "devhost/serve/control_request.h"
#include "devhost/serve/link_worker.h"

namespace devhost {

// The data id of "<prefix>/<data id>/control", or nullopt for another topic.
std::optional<std::uint32_t> control_topic_data_id(const std::string& prefix,
                                                   const std::string& topic);

// The reply's payload: the correlation id, result, out_used and the reply
// itself, in the form the device's profile gives the code: text, the signed
// 32-bit write outcome, null for an address, hex for every other code.
std::string control_reply_payload(const ControlRequest& request, const ControlReply& reply);
std::string control_error_payload(const Json::Value& id, const std::string& error);

}  // namespace devhost
