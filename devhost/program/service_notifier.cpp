#include "devhost/program/service_notifier.h"

#include <systemd/sd-daemon.h>

#include <cstdint>

#include "devhost/serve/controller.h"

namespace devhost {

std::string service_status_text(std::size_t links, const std::vector<std::string>& down) {
    const std::string of = std::to_string(links) + (links == 1 ? " link" : " links");
    if (down.empty()) return "polling " + of;
    std::string text = "polling " + of + "; " + std::to_string(down.size()) + " cannot be used: ";
    for (std::size_t i = 0; i < down.size(); ++i) text += (i == 0 ? "" : "; ") + down[i];
    return text;
}

ServiceNotifier::ServiceNotifier() {
    std::uint64_t usec = 0;
    if (sd_watchdog_enabled(0, &usec) > 0) watchdog_ = std::chrono::microseconds(usec);
}

// A link that cannot be opened does not hold the start back nor fail it:
// devhost serves the other links, its socket and its page, and opens that
// link once it can; systemd's status says which one it is.
void ServiceNotifier::tick(const Controller& controller) {
    if (!ready_ && controller.links_tried()) {
        ready_ = true;
        status_ = service_status_text(controller.link_count(), controller.links_down());
        sd_notify(0, ("READY=1\nSTATUS=" + status_).c_str());
    } else if (ready_) {
        std::string now = service_status_text(controller.link_count(), controller.links_down());
        if (now != status_) {
            status_ = std::move(now);
            sd_notify(0, ("STATUS=" + status_).c_str());
        }
    }
    // systemd arms the watchdog once the start-up is complete, so beats
    // begin with READY=1.
    if (!ready_ || watchdog_ == std::chrono::steady_clock::duration::zero()) return;
    const auto now = std::chrono::steady_clock::now();
    if (now < next_beat_) return;
    // A link's thread that has not gone round for half the watchdog's
    // interval is stuck: no beat, and systemd restarts devhost.
    if (!controller.links_alive(watchdog_ / 2)) return;
    sd_notify(0, "WATCHDOG=1");
    next_beat_ = now + watchdog_ / 2;
}

void ServiceNotifier::stopping() { sd_notify(0, "STOPPING=1"); }

}  // namespace devhost
