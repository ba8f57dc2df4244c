// The bytes under a connection's HTTP, plain TCP or TLS, behind one
// interface: Beast's HTTP reading and writing, the heaviest code to build,
// is then built once, over this, and the TLS stream's own code is built on
// its own in tls_session.cpp. Each read and write costs one call through a
// std::function more, nothing beside a reply's work.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/error.hpp>

namespace devhost {

class ByteStream {
public:
    using executor_type = boost::asio::any_io_executor;
    using Done = std::function<void(boost::beast::error_code, std::size_t)>;

    virtual ~ByteStream() = default;

    // How the connection begins: a TLS handshake, or nothing.
    virtual void begin(std::function<void(boost::beast::error_code)> done) = 0;
    // Every read and write after this must be done by then, or ends with
    // beast::error::timeout.
    virtual void expires_after(std::chrono::steady_clock::duration limit) = 0;
    virtual boost::asio::ip::tcp::socket& socket() = 0;
    virtual void close() = 0;
    // Whether a plain HTTP answer may be written on the socket as it is.
    virtual bool plain() const = 0;

    virtual executor_type get_executor() = 0;
    virtual void read_some(boost::asio::mutable_buffer into, Done done) = 0;
    virtual void write_some(std::vector<boost::asio::const_buffer> from, Done done) = 0;

    // An AsyncReadStream and AsyncWriteStream for Beast. Its handlers may
    // be move-only, std::function's may not: each is kept behind a pointer.
    template <class Buffers, class Handler>
    void async_read_some(const Buffers& buffers, Handler&& handler) {
        boost::asio::mutable_buffer first;
        for (auto it = boost::asio::buffer_sequence_begin(buffers);
             it != boost::asio::buffer_sequence_end(buffers); ++it) {
            first = *it;
            if (first.size() > 0) break;
        }
        read_some(first, kept(std::forward<Handler>(handler)));
    }
    template <class Buffers, class Handler>
    void async_write_some(const Buffers& buffers, Handler&& handler) {
        std::vector<boost::asio::const_buffer> from;
        for (auto it = boost::asio::buffer_sequence_begin(buffers);
             it != boost::asio::buffer_sequence_end(buffers); ++it) {
            from.emplace_back(*it);
        }
        write_some(std::move(from), kept(std::forward<Handler>(handler)));
    }

private:
    template <class Handler>
    static Done kept(Handler&& handler) {
        auto h = std::make_shared<std::decay_t<Handler>>(std::forward<Handler>(handler));
        return [h](boost::beast::error_code ec, std::size_t n) { std::move (*h)(ec, n); };
    }
};

}  // namespace devhost
