// The operator's view of a running controller on a terminal: per device its
// latest values, cycles, errors and the alarms that stand. Its snapshots are
// taken for it only while it is drawn, at its own pace.
#pragma once

#include <cstdio>
#include <string>

#include "devhost/serve/controller.h"

namespace devhost {

class LiveView {
public:
    explicit LiveView(std::FILE* out);
    // On a terminal, where it is redrawn while devhost runs; elsewhere (a
    // file, a pipe) only its last frame is written.
    bool live() const { return redraw_; }
    // Draws a frame with the snapshots the devices' links took last
    // (Controller::show_snapshots), each device's health and the age of
    // its values.
    void render(const Controller& controller, bool final_frame = false);

private:
    std::FILE* out_;
    bool redraw_;
};

}  // namespace devhost
