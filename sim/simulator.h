// The simulator as its options set it up: the meter, its faults and its
// line, served until a stop signal or --exit-after.
#pragma once

#include "sim/options.h"

namespace yd2010sim {

// Prints where the meter is on standard output once it can be reached.
// Returns 0 when stopped or done, 1 after saying on standard error what it
// cannot use (a scenario, the readings, the line).
int run_simulator(const Options& options);

}  // namespace yd2010sim
