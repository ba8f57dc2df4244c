// devhost's web server as `devhost run` starts it: the configuration's
// "http" member, its token file, the routes and the server together.
#pragma once

#include <functional>
#include <memory>

#include "devhost/http/http_server.h"
#include "devhost/http/web_routes.h"
#include "devhost/settings/controller_config.h"

namespace devhost {

class Controller;

// What devhost run hands the web server of the parts it cannot link.
struct WebExtras {
    BuildFigures build;
    std::function<MqttFigures()> mqtt;  // empty without an MQTT bridge
};

class WebService {
public:
    // Served on `loop`, which must run until the service is gone.
    WebService(boost::asio::io_context& loop, const ControllerConfig& config,
               const Controller& controller, WebExtras extras = {});
    void start();
    void stop() { server_->stop(); }
    int port() const { return server_->port(); }

private:
    WebRoutes routes_;
    std::unique_ptr<HttpServer> server_;  // stops before the routes it calls go
};

// Null when the configuration has no "http" member. Throws ConfigError
// naming the member for a token file that cannot be read, a certificate or
// key that OpenSSL does not take, or an address that cannot be listened
// on; tells on `log` where it serves.
std::unique_ptr<WebService> start_web_service(boost::asio::io_context& loop,
                                              const ControllerConfig& config,
                                              const Controller& controller, std::ostream& log,
                                              WebExtras extras = {});

}  // namespace devhost
