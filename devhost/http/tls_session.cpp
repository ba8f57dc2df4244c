#include "devhost/http/tls_session.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <boost/asio/ssl.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/ssl.hpp>

#include "devhost/http/http_server.h"

namespace devhost {

class TlsContext {
public:
    boost::asio::ssl::context context{boost::asio::ssl::context::tls_server};
};

namespace {

namespace ssl = boost::asio::ssl;

// OpenSSL's reason, when it says more than that the file holds no PEM of
// that kind. Asio took the error off OpenSSL's queue into `ec`.
std::string reason(const boost::system::error_code& ec) {
    ::ERR_clear_error();
    if (ERR_GET_REASON(static_cast<unsigned long>(ec.value())) == ERR_R_PEM_LIB) return "";
    return ": " + ec.message();
}

bool key_mismatch(const boost::system::error_code& ec) {
    return ERR_GET_REASON(static_cast<unsigned long>(ec.value())) == X509_R_KEY_VALUES_MISMATCH;
}

class TlsStream : public ByteStream {
public:
    TlsStream(boost::asio::ip::tcp::socket socket, ssl::context& context)
        : stream_(std::move(socket), context) {}
    void begin(std::function<void(boost::beast::error_code)> done) override {
        stream_.async_handshake(ssl::stream_base::server, std::move(done));
    }
    void expires_after(std::chrono::steady_clock::duration limit) override {
        boost::beast::get_lowest_layer(stream_).expires_after(limit);
    }
    boost::asio::ip::tcp::socket& socket() override {
        return boost::beast::get_lowest_layer(stream_).socket();
    }
    void close() override { boost::beast::get_lowest_layer(stream_).close(); }
    bool plain() const override { return false; }
    executor_type get_executor() override { return stream_.get_executor(); }
    void read_some(boost::asio::mutable_buffer into, Done done) override {
        stream_.async_read_some(into, std::move(done));
    }
    void write_some(std::vector<boost::asio::const_buffer> from, Done done) override {
        stream_.async_write_some(from, std::move(done));
    }

private:
    boost::beast::ssl_stream<boost::beast::tcp_stream> stream_;
};

}  // namespace

std::shared_ptr<TlsContext> load_tls_context(const std::string& cert_file,
                                             const std::string& key_file) {
    auto tls = std::make_shared<TlsContext>();
    ssl::context& c = tls->context;
    // TLS 1.2 and later, and no renegotiation: what every browser of the
    // last years speaks, and no more for an attacker to try. Set through
    // OpenSSL itself: its options are 64 bits wide, Asio's a long, which on
    // armhf is 32.
    ::SSL_CTX_set_min_proto_version(c.native_handle(), TLS1_2_VERSION);
    ::SSL_CTX_set_options(c.native_handle(), SSL_OP_NO_RENEGOTIATION | SSL_OP_SINGLE_DH_USE);
    boost::system::error_code ec;
    ::ERR_clear_error();
    c.use_certificate_chain_file(cert_file, ec);
    if (ec) {
        throw HttpError("cert_file: " + cert_file +
                        ": holds no PEM certificate (and chain) that OpenSSL takes" + reason(ec));
    }
    c.use_private_key_file(key_file, ssl::context::pem, ec);
    if (ec && key_mismatch(ec)) {
        ::ERR_clear_error();
        throw HttpError("key_file: " + key_file + ": is not the key of the certificate in " +
                        cert_file);
    }
    if (ec) {
        throw HttpError("key_file: " + key_file +
                        ": holds no unencrypted PEM private key that OpenSSL takes" + reason(ec));
    }
    return tls;
}

std::unique_ptr<ByteStream> tls_stream(boost::asio::ip::tcp::socket socket, TlsContext& tls) {
    return std::make_unique<TlsStream>(std::move(socket), tls.context);
}

}  // namespace devhost
