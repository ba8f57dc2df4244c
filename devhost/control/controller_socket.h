// The control socket that a controller's configuration names, serving that
// controller's requests. The program makes it beside the controller: after
// Controller::set_up, started after Controller::start, and gone before the
// controller is, so that no request reaches a device being torn down.
#pragma once

#include <memory>

#include "devhost/control/control_socket.h"

namespace devhost {

class Controller;

// Null when the configuration names no control socket. A socket that
// cannot be used throws ConfigError naming the file and the member.
std::unique_ptr<ControlSocket> open_control_socket(Controller& controller);

}  // namespace devhost
