// HTTPS for the web server: the certificate and key OpenSSL loads, and a
// connection over TLS. Kept apart from http_server.cpp, so that neither
// OpenSSL's headers nor Beast's TLS stream weigh on the plain server's
// build.
#pragma once

#include <memory>
#include <string>

#include <boost/asio/ip/tcp.hpp>

#include "devhost/http/client_slots.h"
#include "devhost/http/http_server.h"

namespace devhost {

class HttpConnection;

// A server's TLS: its certificate chain and private key, from PEM files.
class TlsContext;

// Throws HttpError "cert_file: PATH: why" or "key_file: PATH: why" (the
// member of http.tls at fault) when OpenSSL takes neither, or the key is
// not the certificate's.
std::shared_ptr<TlsContext> load_tls_context(const std::string& cert_file,
                                             const std::string& key_file);

// A connection whose handshake is under way; the server keeps it as it
// keeps a plain one.
std::shared_ptr<HttpConnection> start_tls_session(boost::asio::ip::tcp::socket socket,
                                                  std::shared_ptr<HttpServer::Shared> shared,
                                                  ClientSlots::Id id, std::string peer,
                                                  TlsContext& tls);

}  // namespace devhost
