/*
 * Reads the "mqtt" section into an MqttConfig and, in a separate step, fetches the password it
 * points to. parse_mqtt_config throws ConfigError at the first member it refuses. Its order
 * counts: tls is read before the port, whose default depends on it, and the user name and both
 * password sources are read before the tests that compare them. The configuration keeps only where
 * the password is; read_mqtt_password opens the file or variable when called, so a missing
 * password shows up then and not while parsing.
 */
#include "devhost/settings/mqtt_config.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "devhost/settings/config_reader.h"
#include "devhost/settings/controller_config.h"
#include "devhost/settings/mqtt_utf8.h"
#include "devhost/settings/regular_file.h"
#include "devhost/settings/config_members.h"

namespace devhost {

namespace {

// MQTT strings carry a 16-bit length; a password longer than that cannot be sent.
constexpr std::size_t kMaxMqttString = 65535;

// Accepts 0x21 to 0x7E, so a space is refused. An empty string passes; the callers test for that
// themselves.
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
    // The test for empty comes first because front() and back() are undefined on an empty string.
    // The slashes at the ends are empty levels too; the "//" search below finds those in between.
    if (p.empty() || p.size() > 200 || p.front() == '/' || p.back() == '/' || p.front() == '$') {
        return false;
    }
    if (p.find("//") != std::string::npos) return false;
    return p.find_first_of("+#") == std::string::npos && valid_mqtt_utf8(p);
}

bool good_env_name(const std::string& s) {
    // "MQTT_PW" passes; "2ND_PW" fails on its first digit and "MQTT-PW" on the hyphen.
    if (s.empty() || std::isdigit(static_cast<unsigned char>(s[0]))) return false;
    for (char c : s) {
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_')) return false;
    }
    return true;
}

// Begins the messages of read_mqtt_password, which has no ConfigReader and so uses the config_path
// stored while parsing.
std::string where(const MqttConfig& c, const char* member) {
    return c.config_path + ": mqtt." + member + ": ";
}

}  // namespace

std::optional<MqttConfig> parse_mqtt_config(const Json::Value& root, const std::string& path,
                                            const std::string& base_dir) {
    const Json::Value& m = root["mqtt"];
    if (m.isNull()) return std::nullopt;
    if (!m.isObject()) throw ConfigError(path + ": mqtt: must be an object");
    const ConfigReader r(m, path, "mqtt", base_dir);
    r.only(config_members_at("mqtt"));

    MqttConfig c;
    c.config_path = path;
    c.host = r.text("host", "");
    // The host has no default: an absent one arrives as "" and is refused. 253 is the longest a
    // DNS name can be in text form.
    if (c.host.empty() || c.host.size() > 253 || !printable_ascii(c.host)) {
        r.fail("host", "must be the broker's host name or address (a string without spaces)");
    }

    if (r.has("tls")) {
        const Json::Value& t = m["tls"];
        if (!t.isObject()) r.fail("tls", "must be an object with at least \"ca_file\"");
        const ConfigReader tr(t, path, "mqtt.tls", base_dir);
        tr.only(config_members_at("mqtt.tls"));
        MqttTls tls;
        tls.ca_file = tr.file("ca_file", "");
        // Required even with "insecure": true, which drops only the check of the broker's name.
        if (tls.ca_file.empty()) {
            tr.fail("ca_file",
                    "must name the file of the CA certificates that the broker's "
                    "certificate is checked against");
        }
        tls.cert_file = tr.file("cert_file", "");
        tls.key_file = tr.file("key_file", "");
        // True when exactly one of the two is given, and the message then names the missing one.
        // Neither is fine: the controller then shows no certificate.
        if (tls.cert_file.empty() != tls.key_file.empty()) {
            tr.fail(tls.cert_file.empty() ? "cert_file" : "key_file",
                    "\"cert_file\" and \"key_file\" come together: the controller's certificate "
                    "and its private key");
        }
        tls.insecure = tr.flag("insecure", false);
        c.tls = tls;
    }

    // The usual MQTT ports, 8883 with TLS and 1883 without; a port that is given replaces either.
    c.port = static_cast<int>(r.integer("port", c.tls ? 8883 : 1883, 1, 65535));
    c.client_id = r.text("client_id", c.client_id);
    if (c.client_id.empty() || c.client_id.size() > 64 || !printable_ascii(c.client_id)) {
        r.fail("client_id", "must be 1 to 64 printable characters without spaces");
    }
    c.topic_prefix = r.text("topic_prefix", c.topic_prefix);
    if (!good_prefix(c.topic_prefix)) {
        r.fail("topic_prefix",
               "must be a topic of 1 to 200 bytes of UTF-8 without control characters, '+', "
               "'#', empty levels, a leading or trailing '/' or a leading '$', such as "
               "\"site1/devhost\"");
    }
    c.qos = static_cast<int>(r.integer("qos", c.qos, 0, 2));
    c.keep_alive_seconds = static_cast<int>(r.integer("keep_alive", c.keep_alive_seconds, 5, 3600));

    c.username = r.text("username", "");
    if (c.username.size() > kMaxMqttString || !valid_mqtt_utf8(c.username)) {
        r.fail("username",
               "must be UTF-8 without control characters, shorter than 65536 bytes, as MQTT "
               "carries a user name");
    }
    c.password_file = r.file("password_file", "");
    c.password_env = r.text("password_env", "");
    // has() rather than a test for empty, so that "password_env": "" is refused instead of passing
    // for absent.
    if (r.has("password_env") && !good_env_name(c.password_env)) {
        r.fail("password_env", "must name an environment variable: letters, digits and '_'");
    }
    // read_mqtt_password looks at the file first and would ignore the variable without a word if
    // both were given.
    if (!c.password_file.empty() && !c.password_env.empty()) {
        r.fail("password_env",
               "give the password in \"password_file\" or in \"password_env\", "
               "not both");
    }
    // MQTT 3.1.1 does not allow a password without a user name.
    if ((!c.password_file.empty() || !c.password_env.empty()) && c.username.empty()) {
        r.fail("username", "must be given with a password");
    }

    c.control = r.flag("control", false);
    // The default goes through file() as well, so with the configuration in /etc/d the outbox is
    // /etc/d/devhost-outbox.sqlite whatever the working directory.
    c.outbox = r.file("outbox", "devhost-outbox.sqlite");
    c.outbox_max_rows =
        static_cast<int>(r.integer("outbox_max_rows", c.outbox_max_rows, 10, 10000000));
    c.health_seconds = static_cast<int>(r.integer("health_seconds", c.health_seconds, 1, 86400));
    return c;
}

std::string read_mqtt_password(const MqttConfig& c) {
    std::string password;
    // Each branch sets member and source, so that the shared checks at the end can name the place
    // without showing the password.
    const char* member = nullptr;
    std::string source;
    if (!c.password_file.empty()) {
        member = "password_file";
        source = c.password_file;
        std::string why;
        const auto text = read_regular_file(c.password_file, why);
        if (!text) {
            throw ConfigError(where(c, member) + "cannot read " + c.password_file + ": " + why);
        }
        password = *text;
        // '\n' goes before '\r', so "pw\r\n" gives "pw". This is done for a file only; the value
        // of an environment variable is taken exactly as it is.
        if (!password.empty() && password.back() == '\n') password.pop_back();
        if (!password.empty() && password.back() == '\r') password.pop_back();
    } else if (!c.password_env.empty()) {
        member = "password_env";
        source = "the environment variable " + c.password_env;
        const char* value = std::getenv(c.password_env.c_str());
        // Tested before the assignment, since a std::string must not be given a null pointer. A
        // variable that is set but empty goes on to "holds no password".
        if (value == nullptr) throw ConfigError(where(c, member) + source + " is not set");
        password = value;
    } else {
        return {};
    }
    // An empty file, or one with just a line break, ends here: "" is kept for a configuration that
    // names no password.
    if (password.empty()) throw ConfigError(where(c, member) + source + " holds no password");
    // Only a file can bring a NUL byte this far, as the value from getenv ends at its first one.
    if (password.find('\0') != std::string::npos) {
        throw ConfigError(where(c, member) + source + " holds a NUL byte, which MQTT cannot carry");
    }
    // Measured after the line break is gone; exactly 65535 bytes still pass.
    if (password.size() > kMaxMqttString) {
        throw ConfigError(where(c, member) + source + " holds more than 65535 bytes");
    }
    return password;
}

}  // namespace devhost
