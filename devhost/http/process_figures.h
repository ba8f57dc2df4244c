// devhost's own process figures, as Prometheus' client libraries name them
// (process_cpu_seconds_total, process_resident_memory_bytes, ...), read
// from /proc/self.
#pragma once

#include <cstdint>

namespace devhost {

struct ProcessFigures {
    double cpu_seconds = 0;
    double start_time_seconds = 0;  // since the epoch
    std::uint64_t resident_bytes = 0;
    std::uint64_t virtual_bytes = 0;
    std::uint64_t open_fds = 0;
    std::uint64_t max_fds = 0;
    std::uint64_t threads = 0;
};

ProcessFigures read_process_figures();

}  // namespace devhost
