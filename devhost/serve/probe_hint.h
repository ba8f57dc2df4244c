// What to look at when a probed device did not answer, by the kind of its
// failure: the first things a commissioning engineer checks on the line.
#pragma once

#include <string>

#include "devhost/link/exchange_outcome.h"

namespace devhost {

// One line of advice for the failure `kind` whose message is `error`; ""
// when there is none to give (an answered exchange).
std::string probe_hint(ExchangeOutcome kind, const std::string& error);

}  // namespace devhost
