// The fields of the events that say what changed beside a device's own
// calls: a link coming up or going down, a control request that wrote.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <json/value.h>

#include "devhost/serve/link_worker.h"

namespace devhost {

// {"link", "data_ids", "state": "up" | "down", "error" when down}.
Json::Value link_state_fields(const std::string& link, const std::vector<std::uint32_t>& data_ids,
                              bool up, const std::string& error);

// {"code", "payload" (hex), "result", and "error", "exchange_error",
// "write_outcome" where the reply has them}.
Json::Value control_event_fields(int code, const std::vector<unsigned char>& payload,
                                 const ControlReply& reply);

}  // namespace devhost
