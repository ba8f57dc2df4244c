// The control socket's host operations on a device's link, beside the
// device's own control codes:
//
//   {"op": "read", "data_id": 12, "register": 782, "count": 2, "input": false}
//   {"op": "write", "data_id": 12, "register": 782, "values": [100]}
//   {"op": "trace", "data_id": 12, "on": true}
//
// and their replies:
//
//   {"ok": true, "register": 782, "values": [100, 0]}
//   {"ok": true, "register": 782, "echo": [100]}
//   {"ok": true, "data_id": 12, "traced": true}
//   {"ok": false, "error": "data id 12: read of ...: Illegal data address (exception 02)",
//    "outcome": "exception", "exception": 2}
//
// Reads and writes go out on the device's link between two exchanges and
// never through its plug-in; a write's echo is the meter's own ("echo":
// the value of a single write, function 16's count of a multiple one).
#pragma once

#include <string>

#include <json/value.h>

#include "devhost/control/pending_reply.h"

namespace devhost {

class Controller;

// `request` is an object whose "op" is "read", "write" or "trace". Throws
// std::invalid_argument with the reason for a request that cannot be served,
// at once or when the reply is taken.
PendingReply serve_register_request(Controller& controller, const Json::Value& request);

}  // namespace devhost
