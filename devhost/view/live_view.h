// The operator's view of a running controller on a terminal: per device its
// latest values, cycles, errors and the alarms that stand.
#pragma once

#include <cstdio>
#include <map>
#include <string>

#include "devhost/serve/controller.h"

namespace devhost {

class LiveView {
public:
    explicit LiveView(std::FILE* out);
    // Draws when something changed (always on a terminal that can be redrawn).
    void render(const Controller& controller, bool final_frame = false);

private:
    std::FILE* out_;
    bool redraw_;
    std::map<std::uint32_t, std::uint64_t> shown_;  // cycles + errors last drawn
};

}  // namespace devhost
