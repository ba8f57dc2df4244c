// What systemd is told of devhost run as a service (Type=notify): ready once
// every link has polled each of its devices once, and a watchdog beat only
// while no link's thread is stuck. Nothing is sent outside systemd.
#pragma once

#include <chrono>

namespace devhost {

class Controller;

class ServiceNotifier {
public:
    ServiceNotifier();
    // Called often (every round of the main loop): says READY=1 once, then
    // WATCHDOG=1 at half the watchdog's interval while the links are alive.
    void tick(const Controller& controller);
    void stopping();

private:
    bool ready_ = false;
    std::chrono::steady_clock::duration watchdog_{};  // zero: no watchdog
    std::chrono::steady_clock::time_point next_beat_{};
};

}  // namespace devhost
