// The operator's view of a running controller on a terminal: per device a
// header (its health, the age of its values, cycles, errors, how many
// alarms stand), then its readings with their units, and as the screen
// leaves room its settings, link, errors and alarms. A frame is the
// screen: it fits the terminal's width and height, read each frame. Its
// snapshots are taken for it only while it is drawn, at its own pace.
#pragma once

#include <chrono>
#include <cstdio>
#include <string>

#include "devhost/serve/controller.h"
#include "devhost/view/screen_text.h"

namespace devhost {

class LiveView {
public:
    // `term` as TERM says; nullptr when it is unset.
    LiveView(std::FILE* out, const char* term);
    // On a terminal, where it is drawn while devhost runs; elsewhere (a
    // file, a pipe) only its last frame is written.
    bool live() const { return kind_ != ScreenKind::File; }
    // Draws a frame with the snapshots the devices' links took last
    // (Controller::show_snapshots), each device's health and the age of
    // its values. On a dumb terminal a frame is written only when a
    // device's health or standing alarms changed, or 10 s after the last.
    void render(const Controller& controller, bool final_frame = false);

private:
    std::FILE* out_;
    ScreenKind kind_;
    bool first_ = true;
    std::string plain_state_;
    std::chrono::steady_clock::time_point plain_at_{};
};

}  // namespace devhost
