// How much of the event stream goes to the event log's lines. A service's
// journal keeps what changes; a file asked for while commissioning keeps
// everything. Listeners (MQTT) see every event whatever the level.
#pragma once

#include <optional>
#include <string>

namespace devhost {

enum class EventLevel {
    All,      // every host call of every cycle, and each cycle's snapshot
    Changes,  // alarms raised and cleared, health, links, operators, start and stop
};

// "all" or "changes"; nullopt for any other text.
std::optional<EventLevel> event_level_named(const std::string& name);

// Whether a line of this event is written at `level`. A steady cycle
// (every device answering, no alarm changing) writes no line at Changes:
// about 2 KB a device and cycle at All would fill a journal on flash.
bool event_at_level(EventLevel level, const char* event);

}  // namespace devhost
