#include "devhost/program/service_notifier.h"

#include <systemd/sd-daemon.h>

#include <cstdint>

#include "devhost/serve/controller.h"

namespace devhost {

ServiceNotifier::ServiceNotifier() {
    std::uint64_t usec = 0;
    if (sd_watchdog_enabled(0, &usec) > 0) watchdog_ = std::chrono::microseconds(usec);
}

void ServiceNotifier::tick(const Controller& controller) {
    if (!ready_ && controller.serving()) {
        ready_ = true;
        sd_notify(0, "READY=1\nSTATUS=every link is serving its devices");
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
