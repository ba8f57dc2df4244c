/*
 * Adds up the descriptors the configured listeners may hold and checks that the links still fit
 * beside them under the process limit. When they do not, the web clients are taken out of the sum
 * and the room is counted again, which decides whether the message blames http.max_clients or the
 * devices.
 */
#include "devhost/serve/descriptor_budget.h"

#include "devhost/link/descriptor_limit.h"

namespace devhost {

namespace {

// The listening socket and the client accepted only to be turned away.
constexpr std::size_t kListenerOwn = 2;
// The web server's loop: its epoll, its wake-up and its timer.
constexpr std::size_t kHttpLoop = 3;
// The broker's connection, the library's wake-up pair, the outbox's files.
constexpr std::size_t kMqtt = 6;

std::size_t http_descriptors(std::size_t clients) { return clients + kListenerOwn + kHttpLoop; }

}  // namespace

std::size_t listener_descriptors(const ControllerConfig& config, std::size_t control_clients) {
    std::size_t n = 0;
    if (!config.control_socket.empty()) n += control_clients + kListenerOwn;
    if (config.http) n += http_descriptors(static_cast<std::size_t>(config.http->max_clients));
    if (config.mqtt) n += kMqtt;
    return n;
}

std::string descriptor_budget_refusal(const ControllerConfig& config, std::size_t links,
                                      std::size_t control_clients, std::size_t descriptors) {
    const std::size_t served = listener_descriptors(config, control_clients);
    if (links <= max_links(descriptors, served)) return {};
    if (config.http) {
        const std::size_t clients = static_cast<std::size_t>(config.http->max_clients);
        const std::size_t others = served - http_descriptors(clients);
        // The web server's fixed 5 descriptors stay counted, however few clients it may have. With
        // 100 web clients, a control socket serving 8 and a broker, served is 105 + 10 + 6 = 121,
        // others is 16, and room is worked out with 21 reserved.
        const std::size_t room = max_links(descriptors, others + http_descriptors(0));
        // Strictly less, so that the number offered is at least 1; with links equal to room not
        // one client would fit.
        if (links < room) {
            return "http.max_clients: " + std::to_string(clients) + " clients do not fit beside " +
                   std::to_string(links) + (links == 1 ? " link" : " links") +
                   ": each client and each link holds a descriptor, and the process may open " +
                   std::to_string(descriptors) + " (its hard limit), " +
                   std::to_string(descriptors - room) +
                   " of them kept for devhost's files, loops and other listeners; give at most " +
                   std::to_string(room - links) +
                   ", or raise the limit (LimitNOFILE= in devhost's service unit, or ulimit -Hn)";
        }
    }
    return "devices: " + too_many_links(links, served, descriptors);
}

}  // namespace devhost
