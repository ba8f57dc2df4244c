#include "devhost/http/http_server.h"

#include <sys/socket.h>

#include <array>
#include <chrono>
#include <string>

#include <boost/asio/ip/address.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "devhost/http/byte_stream.h"
#include "devhost/http/client_slots.h"
#include "devhost/http/content_coding.h"
#include "devhost/http/http_access.h"
#include "devhost/http/tls_session.h"
#include "devhost/serve/service_loop.h"

namespace devhost {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

constexpr auto kRequestTime = std::chrono::seconds(5);
// The first request of a connection: one that comes with the connection,
// as every client's does, is whole within milliseconds. A TLS handshake
// comes within this time too.
constexpr auto kFirstRequestTime = std::chrono::seconds(2);
constexpr auto kWriteTime = std::chrono::seconds(10);
constexpr std::uint32_t kHeaderLimit = 8192;
// The login form's body: a token and its name.
constexpr std::uint32_t kFormLimit = 1024;
// Below this a body costs less sent as it is than gzip's own bytes.
constexpr std::size_t kGzipFrom = 256;

const std::string& busy_reply() {
    static const std::string kBody = "every client slot of this devhost is busy; try again\n";
    static const std::string kBusy =
        "HTTP/1.1 503 Service Unavailable\r\nContent-Type: text/plain\r\n"
        "Retry-After: 1\r\nConnection: close\r\nContent-Length: " +
        std::to_string(kBody.size()) + "\r\n\r\n" + kBody;
    return kBusy;
}

// Said without waiting, so that a client that does not read it delays
// nobody. What it sent is read first: a socket closed with unread bytes is
// reset, and the reset can overtake the answer.
void turn_away(tcp::socket& socket) {
    boost::system::error_code ignored;
    socket.non_blocking(true, ignored);
    socket.write_some(asio::buffer(busy_reply()), ignored);
    socket.shutdown(tcp::socket::shutdown_send, ignored);
    std::array<char, 4096> drain{};
    int reads = 0;
    while (reads++ < 4 && socket.read_some(asio::buffer(drain), ignored) > 0) continue;
    socket.close(ignored);
}

// TCP as it is.
class PlainStream : public ByteStream {
public:
    explicit PlainStream(tcp::socket socket) : stream_(std::move(socket)) {}
    void begin(std::function<void(beast::error_code)> done) override { done({}); }
    void expires_after(std::chrono::steady_clock::duration limit) override {
        stream_.expires_after(limit);
    }
    tcp::socket& socket() override { return stream_.socket(); }
    void close() override { stream_.close(); }
    bool plain() const override { return true; }
    executor_type get_executor() override { return stream_.get_executor(); }
    void read_some(asio::mutable_buffer into, Done done) override {
        stream_.async_read_some(into, std::move(done));
    }
    void write_some(std::vector<asio::const_buffer> from, Done done) override {
        stream_.async_write_some(from, std::move(done));
    }

private:
    beast::tcp_stream stream_;
};

class Session;

}  // namespace

// The sessions' part of the server, which outlives none of them; the
// server's thread's alone.
struct HttpServer::Shared {
    Shared(Handler h, HttpAccess a, int max_clients, StatusCounts* s)
        : handler(std::move(h)), access(std::move(a)), slots(max_clients), statuses(s) {}
    Handler handler;
    HttpAccess access;
    ClientSlots slots;
    std::map<ClientSlots::Id, std::weak_ptr<Session>> open;
    ClientSlots::Id next_id = 0;
    StatusCounts* statuses;
    bool stopped = false;  // nothing of the server's is called any more
};

namespace {

// One client's connection: requests one after the other (keep-alive), each
// read whole before it is served, each reply written before the next read.
class Session : public std::enable_shared_from_this<Session> {
public:
    Session(std::unique_ptr<ByteStream> stream, std::shared_ptr<HttpServer::Shared> shared,
            ClientSlots::Id id, std::string peer)
        : stream_(std::move(stream)), shared_(std::move(shared)), peer_(std::move(peer)), id_(id) {}
    ~Session() {
        if (closed_) return;
        shared_->slots.release(id_);
        shared_->open.erase(id_);
    }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // What has come of its first request. Over TLS the bytes not read yet
    // are ciphertext, and tell only that something came.
    ClientSlots::Heard heard() {
        using Heard = ClientSlots::Heard;
        if (parser_ && parser_->is_header_done()) return Heard::part;
        const auto read = buffer_.data();
        std::string in(static_cast<const char*>(read.data()), read.size());
        boost::system::error_code ec;
        if (stream_->plain()) {
            std::array<char, kHeaderLimit> waiting{};
            const ssize_t n = ::recv(stream_->socket().native_handle(), waiting.data(),
                                     waiting.size(), MSG_PEEK | MSG_DONTWAIT);
            if (n > 0) in.append(waiting.data(), static_cast<std::size_t>(n));
        } else if (stream_->socket().available(ec) > 0) {
            return Heard::part;
        }
        if (in.find("\r\n\r\n") != std::string::npos) return Heard::whole;
        return in.empty() ? Heard::nothing : Heard::part;
    }

    // Pushed out, unheard, to make room for a newer connection.
    void evict() {
        if (closed_) return;
        closed_ = true;
        shared_->slots.release(id_);
        shared_->open.erase(id_);
        if (stream_->plain()) {
            turn_away(stream_->socket());
        } else {
            // A plain answer means nothing inside TLS.
            boost::system::error_code ignored;
            stream_->socket().close(ignored);
        }
        stream_->close();
    }

    // The server stops: whatever is under way ends here.
    void cut() { close(); }

    void start() {
        stream_->expires_after(kFirstRequestTime);
        stream_->begin([self = shared_from_this()](beast::error_code ec) {
            if (ec || self->shared_->stopped) return self->close();
            self->read();
        });
    }

private:
    void read() {
        parser_.emplace();
        parser_->header_limit(kHeaderLimit);
        parser_->body_limit(kFormLimit);
        stream_->expires_after(trusted_ ? kRequestTime : kFirstRequestTime);
        http::async_read_header(*stream_, buffer_, *parser_,
                                [self = shared_from_this()](beast::error_code ec, std::size_t) {
                                    self->on_header(ec);
                                });
    }

    // Only the login form comes with a body: any other is refused before
    // it is read.
    void on_header(beast::error_code ec) {
        if (ec) return on_read(ec);
        const auto& req = parser_->get();
        const auto length = parser_->content_length();
        const bool body = parser_->chunked() || (length && *length > 0);
        if (body &&
            !HttpAccess::takes_body({req.method_string().data(), req.method_string().size()},
                                    {req.target().data(), req.target().size()})) {
            return on_read(http::error::body_limit);
        }
        if (parser_->is_done()) return on_read({});
        http::async_read(
            *stream_, buffer_, *parser_,
            [self = shared_from_this()](beast::error_code e, std::size_t) { self->on_read(e); });
    }

    void on_read(beast::error_code ec) {
        if (shared_->stopped) return close();
        if (ec == http::error::end_of_stream || ec == beast::error::timeout ||
            ec == asio::error::operation_aborted || ec == asio::error::connection_reset ||
            ec == asio::error::eof) {
            close();
            return;
        }
        if (ec) {
            // Too large or not HTTP: told so once, then cut off, whatever
            // more it sends.
            const bool too_large = ec == http::error::header_limit ||
                                   ec == http::error::body_limit ||
                                   ec == http::error::buffer_overflow;
            HttpReply r;
            r.status = too_large ? 431 : 400;
            r.body = too_large ? "the request is larger than devhost takes (8 KiB of header, no "
                                 "body but the login form's of 1 KiB)\n"
                               : "not an HTTP request devhost understands: " + ec.message() + "\n";
            reply(std::move(r), false, false, false);
            return;
        }
        const auto& req = parser_->get();
        const bool keep_alive = req.keep_alive();
        const bool head = req.method() == http::verb::head;
        const auto text = [&req](http::field f) {
            const beast::string_view v = req[f];
            return std::string_view(v.data(), v.size());
        };
        const beast::string_view method = req.method_string();
        const beast::string_view target = req.target();
        const AccessAsked asked{{method.data(), method.size()},
                                {target.data(), target.size()},
                                text(http::field::authorization),
                                text(http::field::cookie),
                                req.body(),
                                peer_};
        if (auto refusal = shared_->access.answer(asked, std::chrono::steady_clock::now())) {
            // Answered, then cut off: kept open, an unheard connection
            // would hold a slot that a client with the token may need.
            reply(std::move(*refusal), false, head, false);
            return;
        }
        if (!trusted_) {
            trusted_ = true;
            shared_->slots.trust(id_);
        }
        HttpReply r;
        if (req.method() != http::verb::get && !head) {
            r.status = 405;
            r.body = "devhost serves GET and HEAD only: nothing over HTTP changes anything\n";
        } else {
            try {
                r = shared_->handler({std::string(method), std::string(target),
                                      std::string(text(http::field::accept_encoding))});
            } catch (const std::exception& e) {
                r = HttpReply{};
                r.status = 500;
                r.body = std::string("devhost could not answer: ") + e.what() + "\n";
            }
        }
        reply(std::move(r), keep_alive, head, accepts_gzip(text(http::field::accept_encoding)));
    }

    // `gzip`: the client takes gzip; every reply but the refusals says it
    // differs by that (Vary), so that a cache keeps the two apart.
    void reply(HttpReply r, bool keep_alive, bool head, bool gzip) {
        shared_->statuses->count(r.status);
        keep_alive_ = keep_alive;
        if (r.stream && !head) {
            stream_body_ = gzip ? gzipped(std::move(r.stream)) : std::move(r.stream);
            header_.emplace(static_cast<http::status>(r.status), 11);
            header_->set(http::field::content_type, r.content_type);
            header_->set(http::field::cache_control, r.cache_control);
            header_->set(http::field::vary, "Accept-Encoding");
            if (gzip) header_->set(http::field::content_encoding, "gzip");
            header_->keep_alive(keep_alive);
            header_->chunked(true);
            serializer_.emplace(*header_);
            stream_->expires_after(kWriteTime);
            http::async_write_header(*stream_, *serializer_,
                                     [self = shared_from_this()](beast::error_code e, std::size_t) {
                                         if (e) return self->close();
                                         self->next_piece();
                                     });
            return;
        }
        auto res = std::make_shared<http::response<http::string_body>>(
            static_cast<http::status>(r.status), 11);
        res->set(http::field::content_type, r.content_type);
        res->set(http::field::cache_control, r.cache_control);
        for (const auto& [name, value] : r.fields) res->insert(name, value);
        if (r.status != 401) res->set(http::field::vary, "Accept-Encoding");
        if (gzip && r.body.size() >= kGzipFrom) {
            r.body = gzipped(r.body);
            res->set(http::field::content_encoding, "gzip");
        }
        res->keep_alive(keep_alive);
        res->body() = std::move(r.body);
        res->prepare_payload();
        if (head) res->body().clear();
        stream_->expires_after(kWriteTime);
        http::async_write(*stream_, *res,
                          [self = shared_from_this(), res](beast::error_code e, std::size_t) {
                              self->after_reply(e);
                          });
    }

    void next_piece() {
        if (shared_->stopped) return close();
        bool more = false;
        try {
            more = stream_body_(piece_);
        } catch (const std::exception& e) {
            // The header is out: the body can only be cut short, and the
            // missing last chunk tells the client it is not whole.
            close();
            return;
        }
        stream_->expires_after(kWriteTime);
        if (!more) {
            asio::async_write(*stream_, http::make_chunk_last(),
                              [self = shared_from_this()](beast::error_code e, std::size_t) {
                                  self->after_reply(e);
                              });
            return;
        }
        if (piece_.empty()) {
            // An empty chunk would end the body.
            asio::post(stream_->get_executor(),
                       [self = shared_from_this()] { self->next_piece(); });
            return;
        }
        asio::async_write(*stream_, http::make_chunk(asio::buffer(piece_)),
                          [self = shared_from_this()](beast::error_code e, std::size_t) {
                              if (e) return self->close();
                              self->next_piece();
                          });
    }

    void after_reply(beast::error_code ec) {
        stream_body_ = nullptr;
        serializer_.reset();
        header_.reset();
        if (ec || !keep_alive_) return close();
        read();
    }

    void close() {
        if (closed_) return;
        closed_ = true;
        shared_->slots.release(id_);
        shared_->open.erase(id_);
        beast::error_code ignored;
        stream_->socket().shutdown(tcp::socket::shutdown_both, ignored);
        stream_->close();
    }

    std::unique_ptr<ByteStream> stream_;
    beast::flat_buffer buffer_{kHeaderLimit};
    std::shared_ptr<HttpServer::Shared> shared_;
    std::string peer_;
    std::optional<http::request_parser<http::string_body>> parser_;
    bool keep_alive_ = false;
    std::function<bool(std::string&)> stream_body_;
    std::optional<http::response<http::empty_body>> header_;
    std::optional<http::response_serializer<http::empty_body>> serializer_;
    std::string piece_;
    ClientSlots::Id id_;
    bool trusted_ = false;
    bool closed_ = false;
};

}  // namespace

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
    acceptor_->async_accept(
        [this, shared = shared_](boost::system::error_code ec, tcp::socket socket) {
            if (shared->stopped || ec == asio::error::operation_aborted) return;
            if (ec) {
                // Out of descriptors, most likely: tried again at the next tick
                // rather than at once and for ever.
                accepting_ = false;
                return;
            }
            const ClientSlots::Id id = shared_->next_id++;
            std::optional<ClientSlots::Id> evicted;
            const auto heard = [this](ClientSlots::Id other) {
                const auto session = shared_->open.at(other).lock();
                return session ? session->heard() : ClientSlots::Heard::nothing;
            };
            if (!shared_->slots.admit(id, std::chrono::steady_clock::now(), heard, evicted)) {
                ++refused_;
                if (tls_) {
                    // A plain answer means nothing inside TLS.
                    boost::system::error_code ignored;
                    socket.close(ignored);
                } else {
                    turn_away(socket);
                }
            } else {
                if (evicted) {
                    ++refused_;
                    if (const auto victim = shared_->open.at(*evicted).lock()) victim->evict();
                }
                boost::system::error_code ec_peer;
                std::string peer = socket.remote_endpoint(ec_peer).address().to_string();
                std::unique_ptr<ByteStream> stream =
                    tls_ ? tls_stream(std::move(socket), *tls_)
                         : std::make_unique<PlainStream>(std::move(socket));
                auto session =
                    std::make_shared<Session>(std::move(stream), shared_, id, std::move(peer));
                shared_->open.emplace(id, session);
                session->start();
            }
            accept();
        });
}

}  // namespace devhost
