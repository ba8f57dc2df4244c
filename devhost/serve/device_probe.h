// devhost check --probe: each device of a configuration polled once, by the
// controller and link workers that `run` polls with, and what it answered:
// a few of its values, or its error with what to look at.
#pragma once

#include <cstddef>
#include <ostream>

#include "devhost/settings/controller_config.h"

namespace devhost {

// A device answered when its first poll completed a cycle. Nothing is
// written: the history is not opened, and neither a socket nor a broker
// is served. Each answer goes to `out`, each device that did not answer
// to `err` with a hint. Returns 0 when every device answered, 1 when one
// did not, 2 when the controller could not be set up.
// `control_clients`: as Controller::control_clients.
int probe_devices(ControllerConfig config, std::size_t control_clients, std::ostream& out,
                  std::ostream& err);

}  // namespace devhost
