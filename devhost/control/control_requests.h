// The requests the control socket serves, one JSON object per line (a
// control request's members and limits: serve/control_request.h):
//
//   {"op": "control", "data_id": 12, "code": 206, "words": [10, 500]}
//   {"op": "control", "data_id": 12, "code": 310, "text": "{\"signal_id\": \"x\"}"}
//   {"op": "control", "data_id": 12, "code": 7, "hex": "0a0b"}
//   {"op": "control", "data_id": 12, "code": 801, "reply_capacity": 65536}
//   {"op": "control", "data_id": 12, "code": 206, "words": [10, 500], "wait": true}
//   {"op": "status"}
//
// and their replies:
//
//   {"ok": true, "result": 0, "out_used": 4, "reply": "01000000"}
//   {"ok": true, "result": 0, "out_used": 0, "reply": "", "write_outcome": -1,
//    "link_error": "write of register 10 (function 06): Illegal data value (exception 03)",
//    "exception": 3}
//   {"ok": true, "devices": [{"data_id": 12, ...}, ...]}
//   {"ok": false, "error": "no polled device has data id 13"}
//
// A control request goes to the device on its link's thread, between
// exchanges; the reply carries the device's result, out_used and the reply
// buffer's first out_used bytes in hex, as the device left them, and the
// error of the exchange it led to when that failed. With "wait" the
// device's write outcome is asked on the same thread right after, so that
// no other request's write comes between.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>

#include "devhost/control/pending_reply.h"

namespace devhost {

class Controller;

// How long a request may wait for its device's link thread, which may be in
// the middle of a poll cycle of timeouts.
constexpr std::chrono::seconds kControlWait{10};
// How long `devhost ctl` waits for a reply: the controller's wait and a
// moment beyond it.
constexpr std::chrono::milliseconds kCtlReplyWait = kControlWait + std::chrono::seconds(5);

// Never throws for a bad request: the reply says what is wrong with it. A
// request for a device is handed to its link at once; the reply is ready
// when the link has served it or kControlWait has passed.
PendingReply serve_control_request(Controller& controller, const std::string& line);

}  // namespace devhost
