/*
 * Turns the optional mqtt member of the configuration into a checked MqttConfig and, in a separate
 * call, fetches the password it refers to. Each JSON object is wrapped in a reader that knows its
 * place in the file, so a refusal names the file, the path to the member and what was expected.
 * TLS is read before the port, whose default depends on it. The parser keeps just the name of the
 * password's file or variable; the password itself is read on request.
 */
#include "controller/mqtt_config.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "controller/controller_config.h"

namespace devhost {

namespace {

// A member that the parser reads must also be listed here, or a configuration that uses it is
// refused as unknown.
constexpr const char* kMembers[] = {
    "host",          "port",          "client_id", "topic_prefix",    "qos",
    "keep_alive",    "tls",           "username",  "password_file",   "password_env",
    "control",       "outbox",        "outbox_max_rows", "health_seconds"};
constexpr const char* kTlsMembers[] = {"ca_file", "cert_file", "key_file", "insecure"};

// MQTT strings carry a 16-bit length; a password longer than that cannot be sent.
constexpr std::size_t kMaxMqttString = 65535;

// Typed access to one JSON object, held by reference, so the parsed document must outlive the
// reader. The getters return the fallback for an absent or null member and refuse a wrong type
// instead of converting it: "port": "1883" is an error.
class Reader {
public:
    Reader(const Json::Value& object, std::string path, std::string at, std::string base)
        : o_(object), path_(std::move(path)), at_(std::move(at)), base_(std::move(base)) {}

    [[noreturn]] void fail(const std::string& member, const std::string& message) const {
        throw ConfigError(path_ + ": " + at_ + "." + member + ": " + message);
    }

    bool has(const char* name) const { return o_.isMember(name) && !o_[name].isNull(); }

    // Catches misspellings that would otherwise leave a default in force unnoticed: "keepalive" is
    // refused with a list that shows "keep_alive". Only the name is tested, so an unknown member
    // is refused even when it is null.
    void only(const char* const* begin, const char* const* end) const {
        const std::set<std::string> known(begin, end);
        for (const auto& name : o_.getMemberNames()) {
            if (known.count(name) != 0) continue;
            std::string list;
            for (auto p = begin; p != end; ++p) list += (list.empty() ? "" : ", ") + std::string(*p);
            fail(name, "is not a member devhost knows; expected one of " + list);
        }
    }

    std::string text(const char* name, const std::string& fallback) const {
        if (!has(name)) return fallback;
        if (!o_[name].isString()) fail(name, "must be a string");
        return o_[name].asString();
    }

    // Both bounds are included. The fallback is returned unchecked, so it has to lie in the range
    // itself.
    int integer(const char* name, int fallback, int low, int high) const {
        if (!has(name)) return fallback;
        const Json::Value& v = o_[name];
        if (!v.isInt64() || v.asLargestInt() < low || v.asLargestInt() > high) {
            fail(name, "must be an integer from " + std::to_string(low) + " to " +
                           std::to_string(high));
        }
        return v.asInt();
    }

    bool flag(const char* name, bool fallback) const {
        if (!has(name)) return fallback;
        if (!o_[name].isBool()) fail(name, "must be true or false");
        return o_[name].asBool();
    }

    // An empty path written in the file is an error, while an empty fallback stays empty and means
    // not given. With the base "/etc/devhost", "../ca.pem" becomes "/etc/ca.pem".
    std::string file(const char* name, const std::string& fallback) const {
        const std::string p = text(name, fallback);
        if (p.empty()) {
            if (has(name)) fail(name, "must be a path (a non-empty string)");
            return p;
        }
        std::filesystem::path full(p);
        if (full.is_relative()) full = std::filesystem::path(base_) / full;
        return std::filesystem::absolute(full).lexically_normal().string();
    }

private:
    const Json::Value& o_;
    std::string path_, at_, base_;
};

// Refuses the space as well as control characters, DEL and bytes from 0x80 up. An empty string
// passes, so callers test for that themselves.
bool printable_ascii(const std::string& s) {
    for (char c : s) {
        if (static_cast<unsigned char>(c) <= 0x20 || static_cast<unsigned char>(c) >= 0x7F) {
            return false;
        }
    }
    return true;
}

// Publishing to a topic with a wildcard is refused by the broker, and an
// empty level or a leading '$' would put the topics where no subscriber
// looks for them.
bool good_prefix(const std::string& p) {
    if (p.empty() || p.size() > 200 || p.front() == '/' || p.back() == '/' || p.front() == '$') {
        return false;
    }
    if (p.find("//") != std::string::npos) return false;
    for (char c : p) {
        // The cast keeps bytes from 0x80 up from comparing as negative, so UTF-8 text passes, as
        // do spaces.
        if (c == '+' || c == '#' || c == '\0' || static_cast<unsigned char>(c) < 0x20) return false;
    }
    return true;
}

// A leading digit is refused: "MQTT_PW" passes, "2PW" does not.
bool good_env_name(const std::string& s) {
    if (s.empty() || std::isdigit(static_cast<unsigned char>(s[0]))) return false;
    for (char c : s) {
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_')) return false;
    }
    return true;
}

std::string where(const MqttConfig& c, const char* member) {
    return c.config_path + ": mqtt." + member + ": ";
}

}  // namespace

std::optional<MqttConfig> parse_mqtt_config(const Json::Value& root, const std::string& path,
                                            const std::string& base_dir) {
    const Json::Value& m = root["mqtt"];
    if (m.isNull()) return std::nullopt;
    if (!m.isObject()) throw ConfigError(path + ": mqtt: must be an object");
    const Reader r(m, path, "mqtt", base_dir);
    r.only(std::begin(kMembers), std::end(kMembers));

    MqttConfig c;
    c.config_path = path;
    c.host = r.text("host", "");
    if (c.host.empty() || c.host.size() > 253 || !printable_ascii(c.host)) {
        r.fail("host", "must be the broker's host name or address (a string without spaces)");
    }

    // A null tls means none, but an empty object asks for TLS and fails for want of ca_file.
    if (r.has("tls")) {
        const Json::Value& t = m["tls"];
        if (!t.isObject()) r.fail("tls", "must be an object with at least \"ca_file\"");
        const Reader tr(t, path, "mqtt.tls", base_dir);
        tr.only(std::begin(kTlsMembers), std::end(kTlsMembers));
        MqttTls tls;
        tls.ca_file = tr.file("ca_file", "");
        if (tls.ca_file.empty()) {
            tr.fail("ca_file", "must name the file of the CA certificates that the broker's "
                               "certificate is checked against");
        }
        tls.cert_file = tr.file("cert_file", "");
        tls.key_file = tr.file("key_file", "");
        // Exactly one of the two is given here, and the message points at the one that is absent.
        if (tls.cert_file.empty() != tls.key_file.empty()) {
            tr.fail(tls.cert_file.empty() ? "cert_file" : "key_file",
                    "\"cert_file\" and \"key_file\" come together: the controller's certificate "
                    "and its private key");
        }
        tls.insecure = tr.flag("insecure", false);
        c.tls = tls;
    }

    // 8883 and 1883 are the registered MQTT ports with and without TLS.
    c.port = r.integer("port", c.tls ? 8883 : 1883, 1, 65535);
    // The struct's own initial value serves as the fallback, here and for several members below,
    // and passes through the same checks as a written one.
    c.client_id = r.text("client_id", c.client_id);
    if (c.client_id.empty() || c.client_id.size() > 64 || !printable_ascii(c.client_id)) {
        r.fail("client_id", "must be 1 to 64 printable characters without spaces");
    }
    c.topic_prefix = r.text("topic_prefix", c.topic_prefix);
    if (!good_prefix(c.topic_prefix)) {
        r.fail("topic_prefix",
               "must be a topic of 1 to 200 characters without '+', '#', empty levels, a "
               "leading or trailing '/' or a leading '$', such as \"site1/devhost\"");
    }
    c.qos = r.integer("qos", c.qos, 0, 2);
    c.keep_alive_seconds = r.integer("keep_alive", c.keep_alive_seconds, 5, 3600);

    c.username = r.text("username", "");
    if (c.username.size() > kMaxMqttString) r.fail("username", "must be shorter than 65536 bytes");
    c.password_file = r.file("password_file", "");
    c.password_env = r.text("password_env", "");
    // Asks whether the member is given, not whether it is empty, so that "" is refused instead of
    // passing for no password.
    if (r.has("password_env") && !good_env_name(c.password_env)) {
        r.fail("password_env", "must name an environment variable: letters, digits and '_'");
    }
    if (!c.password_file.empty() && !c.password_env.empty()) {
        r.fail("password_env", "give the password in \"password_file\" or in \"password_env\", "
                               "not both");
    }
    // MQTT 3.1.1 forbids a password without a user name; a user name alone is accepted.
    if ((!c.password_file.empty() || !c.password_env.empty()) && c.username.empty()) {
        r.fail("username", "must be given with a password");
    }

    c.control = r.flag("control", false);
    // Without the member, the outbox file lies in the configuration file's directory.
    c.outbox = r.file("outbox", "devhost-outbox.sqlite");
    c.outbox_max_rows = r.integer("outbox_max_rows", c.outbox_max_rows, 10, 10000000);
    c.health_seconds = r.integer("health_seconds", c.health_seconds, 1, 86400);
    return c;
}

// An empty result means that no source is configured. A configured source that cannot be opened,
// is unset or holds nothing throws instead, so a broken setup is not mistaken for a login without
// a password.
std::string read_mqtt_password(const MqttConfig& c) {
    std::string password;
    const char* member = nullptr;
    std::string source;
    if (!c.password_file.empty()) {
        member = "password_file";
        source = c.password_file;
        std::ifstream in(c.password_file, std::ios::binary);
        if (!in) {
            throw ConfigError(where(c, member) + "cannot read " + c.password_file + ": " +
                              std::strerror(errno));
        }
        std::ostringstream text;
        text << in.rdbuf();
        password = text.str();
        // Removes a single line ending, such as an editor adds: "abc\r\n" becomes "abc", while
        // "abc\n\n" keeps one newline. Other blanks stay part of the password.
        if (!password.empty() && password.back() == '\n') password.pop_back();
        if (!password.empty() && password.back() == '\r') password.pop_back();
    } else if (!c.password_env.empty()) {
        member = "password_env";
        source = "the environment variable " + c.password_env;
        const char* value = std::getenv(c.password_env.c_str());
        if (value == nullptr) throw ConfigError(where(c, member) + source + " is not set");
        password = value;
    } else {
        return {};
    }
    // Tested after the line ending is cut, so a file that holds just a newline counts as empty.
    if (password.empty()) throw ConfigError(where(c, member) + source + " holds no password");
    if (password.find('\0') != std::string::npos) {
        throw ConfigError(where(c, member) + source + " holds a NUL byte, which MQTT cannot carry");
    }
    if (password.size() > kMaxMqttString) {
        throw ConfigError(where(c, member) + source + " holds more than 65535 bytes");
    }
    return password;
}

}  // namespace devhost
