/*
 * Joins WebRoutes to an HttpServer: requests go from the server to routes_, and the server's
 * counts go back to it for /metrics. start_web_service() builds and starts the service, or returns
 * null when the configuration has no http part. An HttpError from the TLS files or from making the
 * server becomes a ConfigError that begins with the configuration's path.
 */
#include "devhost/http/web_service.h"

#include <chrono>
#include <string>
#include <utility>

#include <ostream>

#include "devhost/http/tls_session.h"
#include "devhost/serve/controller.h"

namespace devhost {

WebService::WebService(boost::asio::io_context& loop, const ControllerConfig& config,
                       const Controller& controller, WebExtras extras)
    : routes_(DeviceView(controller), config.history, config.plugin_dir) {
    routes_.build = std::move(extras.build);
    routes_.mqtt_figures = std::move(extras.mqtt);
    routes_.keep_rows = config.history_keep_rows;
    // config.http must be set here; start_web_service() checks it before constructing.
    const HttpConfig& h = *config.http;
    HttpSecurity security;
    security.token = read_http_token(h);
    security.session_lifetime = std::chrono::seconds(h.session_seconds);
    if (!h.tls_cert_file.empty()) {
        try {
            security.tls = load_tls_context(h.tls_cert_file, h.tls_key_file);
        } catch (const HttpError& e) {
            // The HttpError begins with the member at fault, so the text reads
            // "http.tls.cert_file: ...".
            throw ConfigError(config.path + ": http.tls." + e.what());
        }
    }
    try {
        // The handler keeps `this`, as do the two functions below, so the service must not move
        // while the server can call them.
        server_ = std::make_unique<HttpServer>(
            loop, h.address, h.port, h.max_clients, std::move(security),
            [this](const HttpRequest& request) { return routes_.handle(request); });
    } catch (const HttpError& e) {
        throw ConfigError(config.path + ": http.listen: " + e.what());
    }
    server_->every_second = [this] { routes_.look(); };
    // Reads server_, so it may be called only once the server exists.
    routes_.server_figures = [this] {
        return ServerFigures{server_->requests(), server_->refused()};
    };
}

void WebService::start() { server_->start(); }

std::unique_ptr<WebService> start_web_service(boost::asio::io_context& loop,
                                              const ControllerConfig& config,
                                              const Controller& controller, std::ostream& log,
                                              WebExtras extras) {
    if (!config.http) return nullptr;
    auto service = std::make_unique<WebService>(loop, config, controller, std::move(extras));
    service->start();
    const HttpConfig& h = *config.http;
    // A colon marks an IPv6 address, which a URL puts in brackets to set it off from the port:
    // "::1" and 8080 give "[::1]:8080".
    const bool v6 = h.address.find(':') != std::string::npos;
    // One write: the MQTT bridge's thread may be writing its own line.
    const std::string line =
        "devhost: http: serving on " + std::string(h.tls_cert_file.empty() ? "http" : "https") +
        "://" + (v6 ? "[" + h.address + "]" : h.address) + ":" + std::to_string(service->port()) +
        "/" + (h.token_file.empty() ? "" : " (bearer token or login required)") + "\n";
    log << line << std::flush;
    return service;
}

}  // namespace devhost
