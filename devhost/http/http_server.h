// The HTTP side of devhost: Boost.Beast on the service loop, read-only.
// Every connection waits without a thread (the loop the control socket and
// the MQTT client wait on serves them all),
// so a client that connects and never sends costs a descriptor and nothing
// else; a request must be whole within 5 s (a connection's first within
// 2 s) and small (8 KiB of header, no body), a client must take each piece
// of a reply within 10 s, at most `max_clients` are open at once. Until its
// first request carries the token a connection holds one of a few slots
// kept for such (client_slots.h), and a request without the token or a
// login's session cookie (http_access.h) is answered 401 and cut off.
// With a TLS context it serves HTTPS only (tls_session.h).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include "devhost/http/http_message.h"
#include "devhost/http/status_counts.h"

namespace devhost {

class HttpError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class TlsContext;

// Who may be served, and how they reach the server.
struct HttpSecurity {
    // When not empty, every request must carry it as a bearer token, or
    // come from a browser that logged in with it.
    std::string token;
    std::chrono::seconds session_lifetime{43200};
    std::shared_ptr<TlsContext> tls;  // null: plain HTTP
};

class HttpServer {
public:
    using Handler = std::function<HttpReply(const HttpRequest&)>;

    // Binds at once: an address in use throws HttpError with the reason.
    // Served on `loop`, which must run until stop() has returned.
    HttpServer(boost::asio::io_context& loop, const std::string& address, int port, int max_clients,
               HttpSecurity security, Handler handler);
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // Called on the loop every second, before any request's reply.
    std::function<void()> every_second;

    void start();
    // Cuts every connection off; once it returns, no handler is called again.
    void stop();
    int port() const { return port_; }

    // Every request answered, by its status, a malformed or unauthorised
    // one too; the connections turned away, at once or unheard to make room
    // for a newer one, are refused().
    std::map<int, std::uint64_t> requests() const { return statuses_.counts(); }
    std::uint64_t refused() const { return refused_; }

    struct Shared;

private:
    void accept();
    void tick();

    StatusCounts statuses_;
    std::atomic<std::uint64_t> refused_{0};
    std::shared_ptr<Shared> shared_;
    boost::asio::io_context& io_;
    std::optional<boost::asio::ip::tcp::acceptor> acceptor_;  // the loop's, once started
    std::optional<boost::asio::steady_timer> timer_;
    std::shared_ptr<TlsContext> tls_;
    int port_ = 0;
    bool accepting_ = false;  // the loop's only
    bool started_ = false;
};

}  // namespace devhost
