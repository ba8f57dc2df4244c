// One budget of descriptors for all that devhost opens: its links and its
// listeners' clients come out of the one hard limit, so a configuration
// whose listeners may hold what the links need is refused at the start
// rather than found out when a meter cannot reconnect.
#pragma once

#include <cstddef>
#include <string>

#include "devhost/link/descriptor_limit.h"
#include "devhost/settings/controller_config.h"

namespace devhost {

// What the listeners `config` sets up may hold at once: the control
// socket and the `control_clients` it serves at once, the web server and
// its http.max_clients, the broker's connection and the outbox, each with
// one client being turned away and its own event loop.
std::size_t listener_descriptors(const ControllerConfig& config, std::size_t control_clients);

// Empty when `links` and the listeners fit within `descriptors`; otherwise
// "member: ..." saying what to change: http.max_clients when the links
// would fit with fewer clients, the devices otherwise.
std::string descriptor_budget_refusal(const ControllerConfig& config, std::size_t links,
                                      std::size_t control_clients,
                                      std::size_t descriptors = descriptor_limit());

}  // namespace devhost
