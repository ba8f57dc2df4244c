// How long `devhost run --cycles N` waits for its devices. A meter that
// never answers never completes a cycle, and the run must end all the same.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace devhost {

class Controller;

struct PolledDevice {
    std::string link;  // devices with the same link take turns on it
    int interval_ms = 0;
    int timeout_ms = 0;
    int gap_ms = 0;  // before each exchange
    // A serial line, and RTU carried over TCP, listen for one more timeout
    // after each, for a late reply.
    bool serial = false;
};

// The time N cycles of every device take when each of its two exchanges
// runs into its timeout, on the busiest link, and a start-up allowance:
// a device that has not completed N cycles by then is not going to. At
// most ten years, which a clock can still add.
std::chrono::milliseconds cycles_time_bound(const std::vector<PolledDevice>& devices,
                                            std::uint64_t cycles);

// The same for the active devices of a controller, on their links.
std::chrono::milliseconds cycles_time_bound(const Controller& controller, std::uint64_t cycles);

}  // namespace devhost
