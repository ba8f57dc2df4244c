// The controller configuration's member "mqtt": which broker the controller
// publishes to, as whom, under which topics, and where messages wait while
// the broker cannot be reached.
#pragma once

#include <optional>
#include <string>

#include <json/value.h>

namespace devhost {

struct MqttTls {
    std::string ca_file;    // the broker's certificate must chain to this
    std::string cert_file;  // with key_file: the controller's own certificate
    std::string key_file;
    bool insecure = false;  // the broker's name is not checked against its certificate
};

struct MqttConfig {
    std::string config_path;  // for messages
    std::string host;
    int port = 1883;
    std::string client_id = "devhost";
    std::string topic_prefix = "devhost";
    int qos = 1;  // snapshots, reports and health; alarms and replies take at least 1
    int keep_alive_seconds = 60;
    std::optional<MqttTls> tls;
    std::string username;
    // At most one names where the password is; it is read by
    // read_mqtt_password, never kept in the configuration.
    std::string password_file;
    std::string password_env;
    bool control = false;  // take control requests from the broker
    std::string outbox;    // SQLite file
    int outbox_max_rows = 10000;
    int health_seconds = 60;
};

// Reads root["mqtt"]; nullopt when it is absent. Relative paths are taken
// from `base_dir` and made absolute, since devhost enters its working
// directory before it opens them. Throws ConfigError "path: mqtt.member: ...".
std::optional<MqttConfig> parse_mqtt_config(const Json::Value& root, const std::string& path,
                                            const std::string& base_dir);

// The password from the file or the environment variable that the
// configuration names, or "" when it names neither. A file's one trailing
// line break is not part of the password. Throws ConfigError naming the
// member and the file or variable; no message ever holds the password.
std::string read_mqtt_password(const MqttConfig& config);

}  // namespace devhost
