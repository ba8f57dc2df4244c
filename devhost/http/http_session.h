// One client's connection to the web server, over any stream: the plain
// one (http_server.cpp) and TLS (tls_session.cpp) are the same code, each
// built in its own translation unit. Requests come one after the other
// (keep-alive), each read whole before it is served, each reply written
// before the next read. The server's own file alone includes this, and the
// TLS one.
#pragma once

#include <array>
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "devhost/http/client_slots.h"
#include "devhost/http/content_coding.h"
#include "devhost/http/http_access.h"
#include "devhost/http/http_server.h"

namespace devhost {

// What the server keeps of a connection, whatever its stream.
class HttpConnection {
public:
    virtual ~HttpConnection() = default;
    // Whether any of its first request has come.
    virtual bool has_sent() = 0;
    // Pushed out, unheard, to make room for a newer connection.
    virtual void evict() = 0;
    // The server stops: whatever is under way ends here.
    virtual void cut() = 0;
};

// The sessions' part of the server, which outlives none of them; the
// server's thread's alone.
struct HttpServer::Shared {
    Shared(Handler h, HttpAccess a, int max_clients, StatusCounts* s)
        : handler(std::move(h)), access(std::move(a)), slots(max_clients), statuses(s) {}
    Handler handler;
    HttpAccess access;
    ClientSlots slots;
    std::map<ClientSlots::Id, std::weak_ptr<HttpConnection>> open;
    ClientSlots::Id next_id = 0;
    StatusCounts* statuses;
    bool stopped = false;  // nothing of the server's is called any more
};

namespace http_session {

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

// Said without waiting, so that a client that does not read it delays
// nobody. What it sent is read first: a socket closed with unread bytes is
// reset, and the reset can overtake the answer.
void turn_away(tcp::socket& socket);

// `Stream`'s lowest layer is a beast::tcp_stream. `Way` says how a
// connection begins (Way::begin(stream, then)) and whether a plain 503 may
// be written on it before it is closed (Way::kPlain).
template <class Stream, class Way>
class Session : public HttpConnection, public std::enable_shared_from_this<Session<Stream, Way>> {
public:
    template <class... Args>
    Session(std::shared_ptr<HttpServer::Shared> shared, ClientSlots::Id id, std::string peer,
            Args&&... stream)
        : stream_(std::forward<Args>(stream)...),
          shared_(std::move(shared)),
          peer_(std::move(peer)),
          id_(id) {}
    ~Session() override {
        if (closed_) return;
        shared_->slots.release(id_);
        shared_->open.erase(id_);
    }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    bool has_sent() override {
        boost::system::error_code ec;
        return buffer_.size() > 0 || socket().available(ec) > 0;
    }

    void evict() override {
        if (closed_) return;
        closed_ = true;
        shared_->slots.release(id_);
        shared_->open.erase(id_);
        if constexpr (Way::kPlain) {
            turn_away(socket());
        } else {
            boost::system::error_code ignored;
            socket().close(ignored);
        }
        lowest().close();
    }

    void cut() override { close(); }

    void start() {
        lowest().expires_after(kFirstRequestTime);
        Way::begin(stream_, [self = this->shared_from_this()](beast::error_code ec) {
            if (ec || self->shared_->stopped) return self->close();
            self->read();
        });
    }

private:
    beast::tcp_stream& lowest() { return beast::get_lowest_layer(stream_); }
    tcp::socket& socket() { return lowest().socket(); }

    void read() {
        parser_.emplace();
        parser_->header_limit(kHeaderLimit);
        parser_->body_limit(kFormLimit);
        lowest().expires_after(trusted_ ? kRequestTime : kFirstRequestTime);
        http::async_read_header(stream_, buffer_, *parser_,
                                [self = this->shared_from_this()](
                                    beast::error_code ec, std::size_t) { self->on_header(ec); });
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
        http::async_read(stream_, buffer_, *parser_,
                         [self = this->shared_from_this()](beast::error_code e, std::size_t) {
                             self->on_read(e);
                         });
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
            lowest().expires_after(kWriteTime);
            http::async_write_header(
                stream_, *serializer_,
                [self = this->shared_from_this()](beast::error_code e, std::size_t) {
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
        lowest().expires_after(kWriteTime);
        http::async_write(stream_, *res,
                          [self = this->shared_from_this(), res](beast::error_code e, std::size_t) {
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
        lowest().expires_after(kWriteTime);
        if (!more) {
            asio::async_write(stream_, http::make_chunk_last(),
                              [self = this->shared_from_this()](beast::error_code e, std::size_t) {
                                  self->after_reply(e);
                              });
            return;
        }
        if (piece_.empty()) {
            // An empty chunk would end the body.
            asio::post(stream_.get_executor(),
                       [self = this->shared_from_this()] { self->next_piece(); });
            return;
        }
        asio::async_write(stream_, http::make_chunk(asio::buffer(piece_)),
                          [self = this->shared_from_this()](beast::error_code e, std::size_t) {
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
        socket().shutdown(tcp::socket::shutdown_both, ignored);
        lowest().close();
    }

    Stream stream_;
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

}  // namespace http_session

}  // namespace devhost
