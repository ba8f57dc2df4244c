#include "devhost/events/event_level.h"

#include <cstring>

namespace devhost {

std::optional<EventLevel> event_level_named(const std::string& name) {
    if (name == "all") return EventLevel::All;
    if (name == "changes") return EventLevel::Changes;
    return std::nullopt;
}

bool event_at_level(EventLevel level, const char* event) {
    if (level == EventLevel::All) return true;
    // Each comes once per change, or at an operator's request: a trace's
    // frames are asked for, and end by themselves.
    static const char* const kChanges[] = {"alarm",    "health",  "hint",   "link",
                                           "operator", "control", "frames", "trace_ended",
                                           "started",  "stopped"};
    for (const char* name : kChanges) {
        if (std::strcmp(name, event) == 0) return true;
    }
    return false;
}

}  // namespace devhost
