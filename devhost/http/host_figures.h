// What /metrics tells of devhost itself beside its devices: what it was
// built from, its links, its history, its MQTT bridge, its web server and
// its process. A part that is not configured is absent, and so are its
// series: an operator's alert on them fires only where the part runs.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "devhost/history/history_writer.h"
#include "devhost/http/device_view.h"
#include "devhost/http/process_figures.h"

namespace devhost {

struct BuildFigures {
    std::string version;  // "0.9.0"
    std::string commit;   // as git describe named it, "" when not built from a checkout
};

// The MQTT bridge's, handed in by devhost run: the web server links no MQTT.
struct MqttFigures {
    bool connected = false;
    std::uint64_t queued = 0;   // messages waiting in the outbox
    std::uint64_t dropped = 0;  // messages the outbox ever dropped to stay bounded
    double oldest_seconds = 0;  // how long the oldest waiting message has waited; 0 for none
    bool full = false;          // the outbox's file system has no room for it to grow
    std::uint64_t lost = 0;     // messages the outbox's file refused, so never sent
};

struct ServerFigures {
    std::map<int, std::uint64_t> requests;  // by the status they were answered with
    std::uint64_t refused = 0;              // turned away: every client slot busy
};

struct HostFigures {
    BuildFigures build;
    std::vector<LinkState> links;
    std::optional<HistoryWriter::Figures> history;
    std::optional<MqttFigures> mqtt;
    ServerFigures server;
    ProcessFigures process;
};

}  // namespace devhost
