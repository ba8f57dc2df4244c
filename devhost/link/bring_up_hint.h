// What to look at when a meter's exchanges fail as they do while it is
// first brought up on its line: the few failures a newcomer meets, each
// told with the line's own settings and what to try, pointing to the
// guide that goes through them (docs/bring-up.md). An error alone says
// what failed; this says what the operator can change.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "devhost/link/exchange_outcome.h"
#include "devhost/link/link_settings.h"

namespace devhost {

enum class HintKind {
    NoAnswer,          // the meter is silent: address, rate, parity, A and B
    PermissionDenied,  // the service's user may not open the serial device
    DeviceMissing,     // the serial device is not there
    IllegalAddress,    // exception 02: another register map at that address
    BadFrame,          // garbled replies: rate, parity, termination, noise
};

constexpr std::size_t kHintKinds = 5;

// "no_answer", "permission_denied", "device_missing", "illegal_address",
// "bad_frame": the hint event's "kind".
const char* hint_kind_name(HintKind kind);

// Which hint a failed exchange calls for: `exception` the meter's (or
// the gateway's) exception code, `open_errno` why the line could not be
// opened (0 when it was). Nothing for a failure no hint helps with: the
// plug-in's own, a refused value, a gateway that is not there.
std::optional<HintKind> hint_kind(ExchangeOutcome outcome, int exception, int open_errno);

// The hint for a device on `line`, ending with where the guide is.
std::string hint_text(HintKind kind, const LinkSettings& line);

}  // namespace devhost
