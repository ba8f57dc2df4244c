// What became of a write that devhost ctl sent, as the operator needs to
// know it: the meter confirmed it, answered with something else, refused
// it, or gave no usable answer at all.
#pragma once

#include <cstdint>
#include <optional>

namespace devhost {

enum class WriteVerdict { Confirmed, NotConfirmed, Refused, NoReply };

// `outcome`: the device's write outcome (-1 none yet, 1 confirmed, 3 not
// confirmed), when it gave one; `link_failed`: the write's exchange
// failed; `refused`: the meter answered it with an exception.
WriteVerdict write_verdict(std::optional<std::int32_t> outcome, bool link_failed, bool refused);

// devhost ctl's exit status for a write: 0 only when the meter confirmed.
int exit_status(WriteVerdict verdict);

const char* verdict_text(WriteVerdict verdict);

}  // namespace devhost
