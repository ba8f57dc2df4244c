/*
 * Builds the control socket named in a controller's configuration and hands each request line to
 * that controller, reporting a setup failure as a configuration error.
 */
#include "devhost/control/controller_socket.h"

#include <string>

#include "devhost/control/control_requests.h"
#include "devhost/serve/controller.h"

namespace devhost {

std::unique_ptr<ControlSocket> open_control_socket(Controller& controller) {
    const ControllerConfig& config = controller.config();
    if (config.control_socket.empty()) return nullptr;
    try {
        return std::make_unique<ControlSocket>(
            config.control_socket, [&controller](const std::string& request) {
                // Holds the controller by reference, so the controller must outlive the socket.
                return serve_control_request(controller, request);
            });
    } catch (const ControlSocketError& e) {
        throw ConfigError(config.path + ": control_socket: " + e.what());
    }
}

}  // namespace devhost
