// What systemd is told of devhost run as a service (Type=notify): ready once
// every link has been tried (opened, and its first exchange answered or
// timed out), its STATUS naming each link that cannot be used, and a
// watchdog beat only while no link's thread is stuck. Nothing is sent
// outside systemd.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

namespace devhost {

class Controller;

// The STATUS= text: how many links, and each one that is down with why.
std::string service_status_text(std::size_t links, const std::vector<std::string>& down);

class ServiceNotifier {
public:
    ServiceNotifier();
    // Called often (every round of the main loop): says READY=1 once, then
    // STATUS= whenever the links that are down change, and WATCHDOG=1 at
    // half the watchdog's interval while the links are alive.
    void tick(const Controller& controller);
    void stopping();

private:
    bool ready_ = false;
    std::string status_;
    std::chrono::steady_clock::duration watchdog_{};  // zero: no watchdog
    std::chrono::steady_clock::time_point next_beat_{};
};

}  // namespace devhost
