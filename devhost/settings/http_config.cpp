/*
 * Reads the "http" section into an HttpConfig, fetches the bearer token on request and words the
 * warning about a listener open to other machines without TLS. parse_http_config records only the
 * token file's path and insists on one for a non-loopback address; read_http_token opens the file
 * when called, so an unreadable token shows up then and not while parsing. http_exposure_warnings
 * relies on the loopback flag and certificate path that parsing has set.
 */
#include "devhost/settings/http_config.h"

#include <boost/asio/ip/address.hpp>

#include "devhost/settings/config_reader.h"
#include "devhost/settings/controller_config.h"
#include "devhost/settings/regular_file.h"
#include "devhost/settings/config_members.h"

namespace devhost {

namespace {

// "HOST:PORT", "[V6]:PORT", or ":PORT" and "PORT" alone for loopback.
bool split_listen(const std::string& text, std::string& host, std::string& port) {
    // The last colon separates the port, so "[::1]:8080" gives "[::1]" and "8080", and the
    // brackets come off below. A bare "::1" splits into ":" and "1", and the colon left in the
    // host gets it refused.
    const std::size_t colon = text.rfind(':');
    if (colon == std::string::npos) {
        host.clear();
        port = text;
    } else {
        host = text.substr(0, colon);
        port = text.substr(colon + 1);
    }
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
    } else if (host.find(':') != std::string::npos) {
        return false;  // an IPv6 address needs its brackets
    }
    // Digits only and five at most keep stoi from throwing: the largest input, 99999, fits an int
    // and then fails the 65535 test.
    if (port.empty() || port.size() > 5) return false;
    for (const char c : port) {
        if (c < '0' || c > '9') return false;
    }
    return std::stoi(port) <= 65535;
}

// A token travels in a header: visible ASCII, no spaces.
bool header_safe(const std::string& token) {
    // An empty token passes this loop, so read_http_token tests for that first.
    for (const char c : token) {
        if (static_cast<unsigned char>(c) <= 0x20 || static_cast<unsigned char>(c) >= 0x7F) {
            return false;
        }
    }
    return true;
}

}  // namespace

std::optional<HttpConfig> parse_http_config(const Json::Value& root, const std::string& path,
                                            const std::string& base_dir) {
    const Json::Value& h = root["http"];
    // "http": null counts as absent, like leaving the section out.
    if (h.isNull()) return std::nullopt;
    if (!h.isObject()) throw ConfigError(path + ": http: must be an object");
    const ConfigReader r(h, path, "http", base_dir);
    r.only(config_members_at("http"));

    HttpConfig c;
    c.config_path = path;
    c.listen = r.text("listen", "127.0.0.1:8080");
    std::string host, port;
    const char* expected =
        "must be \"ADDRESS:PORT\" with a numeric IPv4 address or a bracketed IPv6 one "
        "(\"127.0.0.1:8080\", \"[::1]:8080\", \"0.0.0.0:8080\"), or \":PORT\" for loopback";
    if (!split_listen(c.listen, host, port)) r.fail("listen", expected);
    if (!host.empty()) {
        boost::system::error_code error;
        const auto address = boost::asio::ip::make_address(host, error);
        if (error) r.fail("listen", std::string(expected) + ", not \"" + c.listen + "\"");
        c.address = address.to_string();
        c.loopback = address.is_loopback();
    }
    c.port = std::stoi(port);
    c.token_file = r.file("token_file", "");
    c.max_clients = static_cast<int>(r.integer("max_clients", c.max_clients, 1, 1000));
    // From one minute to 30 days.
    c.session_seconds =
        static_cast<int>(r.integer("session_seconds", c.session_seconds, 60, 2592000));
    if (r.has("tls")) {
        const Json::Value& t = h["tls"];
        if (!t.isObject()) r.fail("tls", "must be an object with \"cert_file\" and \"key_file\"");
        const ConfigReader tr(t, path, "http.tls", base_dir);
        tr.only(config_members_at("http.tls"));
        c.tls_cert_file = tr.file("cert_file", "");
        c.tls_key_file = tr.file("key_file", "");
        // Past this test both files are named or, without "tls", neither is, which is why
        // http_exposure_warnings looks at the certificate alone. An empty "tls" object is told
        // about cert_file first.
        if (c.tls_cert_file.empty() || c.tls_key_file.empty()) {
            tr.fail(c.tls_cert_file.empty() ? "cert_file" : "key_file",
                    "must name a file: HTTPS needs both the certificate (PEM, the chain after "
                    "it) and its unencrypted private key (PEM)");
        }
    }
    if (!c.loopback && c.token_file.empty()) {
        r.fail("token_file", "is needed when http.listen is not a loopback address (" + c.listen +
                                 "): every request must then carry its token");
    }
    return c;
}

std::string read_http_token(const HttpConfig& c) {
    if (c.token_file.empty()) return {};
    const std::string where = c.config_path + ": http.token_file: ";
    std::string why;
    auto text = read_regular_file(c.token_file, why);
    if (!text) throw ConfigError(where + "cannot read " + c.token_file + ": " + why);
    std::string token = std::move(*text);
    // The order matters: "abc\r\n" loses '\n' and then '\r'. Only one line break comes off, so
    // "abc\n\n" keeps a '\n' and header_safe refuses it.
    if (!token.empty() && token.back() == '\n') token.pop_back();
    if (!token.empty() && token.back() == '\r') token.pop_back();
    // "" is the answer for no token file at all, so an empty file must not produce it.
    if (token.empty()) throw ConfigError(where + c.token_file + " holds no token");
    if (!header_safe(token)) {
        throw ConfigError(where + c.token_file +
                          " must hold one line of visible ASCII characters without spaces, as a "
                          "bearer token in a header must be");
    }
    return token;
}

std::vector<std::string> http_exposure_warnings(const HttpConfig& c) {
    std::vector<std::string> lines;
    if (c.loopback) return lines;
    const std::string where = c.config_path + ": http: ";
    if (c.tls_cert_file.empty()) {
        lines.push_back(where + "warning: " + c.listen +
                        " is reachable beyond this machine without TLS: its token, its session "
                        "cookies and every value cross the network in clear; give http.tls a "
                        "\"cert_file\" and a \"key_file\"");
    }
    return lines;
}

}  // namespace devhost
