// What became of one exchange with a meter, one enumeration for every link
// kind, so that events, status and health count failures by kind rather
// than by the wording of their messages.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace devhost {

enum class ExchangeOutcome {
    Ok,
    Timeout,    // no reply in time
    BadCrc,     // a reply whose checksum is wrong
    Exception,  // the meter refused the request with a Modbus exception
    BadReply,   // a reply of the wrong length, slave or function
    LinkDown,   // the line or the connection is not there
    Device,     // the plug-in raised while it handled the exchange
};

constexpr std::size_t kExchangeOutcomes = 7;

// "ok", "timeout", "crc", "exception", "bad_reply", "link_down", "device":
// the names that the event log, `ctl status` and MQTT health use.
const char* outcome_name(ExchangeOutcome outcome);

// Failures counted by kind; the count of Ok stays 0.
using FailureCounts = std::array<std::uint64_t, kExchangeOutcomes>;

}  // namespace devhost
