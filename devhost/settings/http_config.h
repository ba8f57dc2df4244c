// The controller configuration's member "http": where devhost serves its
// page, its JSON API and its Prometheus metrics, read-only, and the token
// that a request must carry when others than this machine can reach it.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <json/value.h>

namespace devhost {

struct HttpConfig {
    std::string config_path;            // for messages
    std::string listen;                 // as given: "127.0.0.1:8080"
    std::string address = "127.0.0.1";  // numeric, IPv4 or IPv6
    int port = 8080;                    // 0: any free port, told on standard error
    bool loopback = true;
    // The file that holds the bearer token; required when the address is
    // not a loopback one. Read by read_http_token, never kept here.
    std::string token_file;
    int max_clients = 32;  // connections served at once; the next get 503
    // How long a login's session cookie lasts; sessions live in memory.
    int session_seconds = 43200;
    // HTTPS when both are set (http.tls.cert_file, http.tls.key_file): the
    // certificate's PEM (its chain after it) and its unencrypted key's.
    std::string tls_cert_file;
    std::string tls_key_file;
};

// Reads root["http"]; nullopt when it is absent. Throws ConfigError
// "path: http.member: ...".
std::optional<HttpConfig> parse_http_config(const Json::Value& root, const std::string& path,
                                            const std::string& base_dir);

// The token of token_file ("" when none is named), one trailing line break
// dropped. Throws ConfigError naming the member and the file; no message
// ever holds the token.
std::string read_http_token(const HttpConfig& config);

// What `devhost check` warns of, a line each: a listener beyond loopback
// without TLS (one without a token is refused by parse_http_config).
std::vector<std::string> http_exposure_warnings(const HttpConfig& config);

}  // namespace devhost
