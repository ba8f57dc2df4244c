// The controller's configuration as an operator might write it, or worse.
#include <string>

#include "devhost/settings/controller_config.h"

// Parses the input as a configuration and aborts if an accepted one breaks a promise. ConfigError
// is the one expected refusal; any other exception escapes and ends the run as a failure.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    try {
        const auto config =
            devhost::parse_controller_config(text, "/etc/devhost/fuzz.json", "/plugins");
        // A configuration that is accepted is complete.
        if (config.devices.empty()) std::abort();
        for (const auto& d : config.devices) {
            if (d.type.empty() || !d.settings.isObject()) std::abort();
        }
        // The MQTT section is optional. When present, its outbox path must be absolute, its prefix
        // free of topic wildcards, and its password drawn from at most one source.
        if (config.mqtt) {
            const auto& m = *config.mqtt;
            if (m.host.empty() || m.qos < 0 || m.qos > 2 || m.outbox.empty() ||
                m.outbox[0] != '/' || m.topic_prefix.find_first_of("+#") != std::string::npos ||
                (!m.password_file.empty() && !m.password_env.empty())) {
                std::abort();
            }
        }
    } catch (const devhost::ConfigError&) {
    }
    return 0;
}
