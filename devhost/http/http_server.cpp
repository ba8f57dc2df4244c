#include "devhost/http/http_server.h"

#include <array>
#include <chrono>

#include <boost/asio/ip/address.hpp>

#include "devhost/http/http_session.h"
#include "devhost/http/tls_session.h"
#include "devhost/serve/service_loop.h"

namespace devhost {

namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

const std::string& busy_reply() {
    static const std::string kBody = "every client slot of this devhost is busy; try again\n";
    static const std::string kBusy =
        "HTTP/1.1 503 Service Unavailable\r\nContent-Type: text/plain\r\n"
        "Retry-After: 1\r\nConnection: close\r\nContent-Length: " +
        std::to_string(kBody.size()) + "\r\n\r\n" + kBody;
    return kBusy;
}

struct PlainWay {
    static constexpr bool kPlain = true;
    template <class Then>
    static void begin(boost::beast::tcp_stream&, Then then) {
        then(boost::beast::error_code());
    }
};

}  // namespace

void http_session::turn_away(tcp::socket& socket) {
    boost::system::error_code ignored;
    socket.non_blocking(true, ignored);
    socket.write_some(asio::buffer(busy_reply()), ignored);
    socket.shutdown(tcp::socket::shutdown_send, ignored);
    std::array<char, 4096> drain{};
    int reads = 0;
    while (reads++ < 4 && socket.read_some(asio::buffer(drain), ignored) > 0) continue;
    socket.close(ignored);
}

HttpServer::HttpServer(boost::asio::io_context& loop, const std::string& address, int port,
                       int max_clients, HttpSecurity security, Handler handler)
    : shared_(std::make_shared<Shared>(
          std::move(handler),
          HttpAccess(std::move(security.token), security.session_lifetime, security.tls != nullptr),
          max_clients, &statuses_)),
      io_(loop),
      tls_(std::move(security.tls)) {
    acceptor_.emplace(io_);
    boost::system::error_code ec;
    const tcp::endpoint at(asio::ip::make_address(address, ec), static_cast<unsigned short>(port));
    if (!ec) acceptor_->open(at.protocol(), ec);
    if (!ec) acceptor_->set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec) acceptor_->bind(at, ec);
    if (!ec) acceptor_->listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
        throw HttpError("cannot listen on " + address + ":" + std::to_string(port) + ": " +
                        ec.message());
    }
    port_ = acceptor_->local_endpoint().port();
    timer_.emplace(io_);
}

HttpServer::~HttpServer() { stop(); }

void HttpServer::start() {
    if (started_) return;
    started_ = true;
    asio::post(io_, [this, shared = shared_] {
        if (!shared->stopped) tick();
    });
}

// On the loop, so that no handler of the server's runs beside it, and
// every one queued after it finds the server stopped.
void HttpServer::stop() {
    if (!started_) return;
    started_ = false;
    run_on_loop(io_, [this] {
        shared_->stopped = true;
        acceptor_.reset();
        timer_.reset();
        for (const auto& [id, weak] : std::map(shared_->open)) {
            if (const auto session = weak.lock()) session->cut();
        }
    });
}

void HttpServer::tick() {
    if (every_second) every_second();
    if (!accepting_) {
        accepting_ = true;
        accept();
    }
    timer_->expires_after(std::chrono::seconds(1));
    timer_->async_wait([this, shared = shared_](boost::system::error_code ec) {
        if (!ec && !shared->stopped) tick();
    });
}

void HttpServer::accept() {
    acceptor_->async_accept([this, shared = shared_](boost::system::error_code ec,
                                                     tcp::socket socket) {
        if (shared->stopped || ec == asio::error::operation_aborted) return;
        if (ec) {
            // Out of descriptors, most likely: tried again at the next tick
            // rather than at once and for ever.
            accepting_ = false;
            return;
        }
        const ClientSlots::Id id = shared_->next_id++;
        std::optional<ClientSlots::Id> evicted;
        const auto has_sent = [this](ClientSlots::Id other) {
            const auto session = shared_->open.at(other).lock();
            return session && session->has_sent();
        };
        if (!shared_->slots.admit(id, std::chrono::steady_clock::now(), has_sent, evicted)) {
            ++refused_;
            if (tls_) {
                // A plain answer means nothing inside TLS.
                boost::system::error_code ignored;
                socket.close(ignored);
            } else {
                http_session::turn_away(socket);
            }
        } else {
            if (evicted) {
                ++refused_;
                if (const auto victim = shared_->open.at(*evicted).lock()) victim->evict();
            }
            boost::system::error_code ec_peer;
            std::string peer = socket.remote_endpoint(ec_peer).address().to_string();
            if (tls_) {
                shared_->open.emplace(
                    id, start_tls_session(std::move(socket), shared_, id, std::move(peer), *tls_));
            } else {
                using Plain = http_session::Session<boost::beast::tcp_stream, PlainWay>;
                auto session =
                    std::make_shared<Plain>(shared_, id, std::move(peer), std::move(socket));
                shared_->open.emplace(id, session);
                session->start();
            }
        }
        accept();
    });
}

}  // namespace devhost
