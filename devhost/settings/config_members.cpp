/*
 * Keeps one table of the member names each configuration object may hold, and looks an object's
 * list up by its place. The table is built on first use and lives until the program ends, so the
 * references handed out stay valid.
 */
#include "devhost/settings/config_members.h"

#include <stdexcept>

namespace devhost {

const std::vector<ConfigObjectMembers>& config_members() {
    static const std::vector<ConfigObjectMembers> members = {
        {"",
         {"plugin_dir", "plugin_log", "plugin_log_max_bytes", "working_dir", "history",
          "control_socket", "history_keep_rows", "history_commit_ms", "mqtt", "http", "devices"}},
        {"devices[]",
         {"type", "data_id", "interval_ms", "settings", "alarm_levels", "alarm_values",
          "ao_settings", "thresholds"}},
        {"devices[].ao_settings.*", {"delta", "percent", "period_minutes"}},
        {"devices[].thresholds.*", {"above", "below"}},
        {"http", {"listen", "token_file", "max_clients", "session_seconds", "tls"}},
        {"http.tls", {"cert_file", "key_file"}},
        {"mqtt",
         {"host", "port", "client_id", "topic_prefix", "qos", "keep_alive", "tls", "username",
          "password_file", "password_env", "control", "outbox", "outbox_max_rows",
          "health_seconds"}},
        {"mqtt.tls", {"ca_file", "cert_file", "key_file", "insecure"}},
    };
    return members;
}

// The place must match the table's spelling exactly: "devices[]" is found, while an indexed
// "devices[0]" throws, so a caller passes the general form and keeps the index for its messages.
const std::vector<std::string>& config_members_at(const std::string& at) {
    for (const auto& object : config_members()) {
        if (object.at == at) return object.names;
    }
    throw std::out_of_range("no member list for the configuration's object \"" + at + "\"");
}

}  // namespace devhost
