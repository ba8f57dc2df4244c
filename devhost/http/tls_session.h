// HTTPS for the web server: the certificate and key OpenSSL loads, and the
// TLS stream a connection's HTTP runs over. Kept apart from
// http_server.cpp, so that OpenSSL's headers and Beast's TLS stream weigh
// on no other file's build.
#pragma once

#include <memory>
#include <string>

#include <boost/asio/ip/tcp.hpp>

#include "devhost/http/byte_stream.h"

namespace devhost {

// A server's TLS: its certificate chain and private key, from PEM files.
class TlsContext;

// Throws HttpError "cert_file: PATH: why" or "key_file: PATH: why" (the
// member of http.tls at fault) when OpenSSL takes neither, or the key is
// not the certificate's.
std::shared_ptr<TlsContext> load_tls_context(const std::string& cert_file,
                                             const std::string& key_file);

// TLS over `socket`, the server's side; its handshake is begin().
std::unique_ptr<ByteStream> tls_stream(boost::asio::ip::tcp::socket socket, TlsContext& tls);

}  // namespace devhost
