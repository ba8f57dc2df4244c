#include "devhost/http/tls_session.h"

#include <openssl/err.h>
#include <openssl/x509.h>

#include <boost/asio/ssl.hpp>
#include <boost/beast/ssl.hpp>

#include "devhost/http/http_session.h"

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

struct TlsWay {
    static constexpr bool kPlain = false;
    template <class Then>
    static void begin(boost::beast::ssl_stream<boost::beast::tcp_stream>& stream, Then then) {
        stream.async_handshake(ssl::stream_base::server, std::move(then));
    }
};

}  // namespace

std::shared_ptr<TlsContext> load_tls_context(const std::string& cert_file,
                                             const std::string& key_file) {
    auto tls = std::make_shared<TlsContext>();
    ssl::context& c = tls->context;
    // TLS 1.2 and later, and no renegotiation: what every browser of the
    // last years speaks, and no more for an attacker to try.
    c.set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 |
                  ssl::context::no_sslv3 | ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1 |
                  ssl::context::single_dh_use | SSL_OP_NO_RENEGOTIATION);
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

std::shared_ptr<HttpConnection> start_tls_session(boost::asio::ip::tcp::socket socket,
                                                  std::shared_ptr<HttpServer::Shared> shared,
                                                  ClientSlots::Id id, std::string peer,
                                                  TlsContext& tls) {
    using Stream = boost::beast::ssl_stream<boost::beast::tcp_stream>;
    auto session = std::make_shared<http_session::Session<Stream, TlsWay>>(
        std::move(shared), id, std::move(peer), std::move(socket), tls.context);
    session->start();
    return session;
}

}  // namespace devhost
