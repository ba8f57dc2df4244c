// A device's frame trace in the event log: each exchange's request and the
// frames that came back, in hex as they crossed the wire, with their times
// and the exchange's outcome. Per device, so that one meter can be watched
// while the others are polled on.
#pragma once

#include <chrono>

#include <json/value.h>

#include "devhost/link/modbus_link.h"

namespace devhost {

// {"request": "01030000000285cb", "sent": time, "replies": [{"bytes", "received"}],
//  "outcome": "ok", "error": ...}
Json::Value frame_trace_fields(const FrameTrace& trace, const ExchangeResult& result);

// {"seconds": 600}: the bound that ended a trace by itself.
Json::Value trace_ended_fields(std::chrono::seconds bound);

}  // namespace devhost
