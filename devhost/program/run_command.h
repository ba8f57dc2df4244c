// devhost run: the controller of a configuration file, its devices polled
// until a signal, N cycles each, or a time bound.
//
//   devhost run CONFIG [--events PATH|-] [--events-level all|changes] [--cycles N]
//               [--seconds S] [--trace DATA_ID]... [--trace-seconds S]
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace devhost {

// The command line, checked and typed by it.
struct RunArgs {
    std::string config;
    std::string events;        // "-" for standard output, "" for the live view
    std::string events_level;  // "all", "changes"; "" for all
    std::uint64_t cycles = 0;  // 0: until stopped
    std::optional<std::uint32_t> seconds;
    std::vector<std::uint32_t> trace;            // data ids whose frames go to the event log
    std::optional<std::uint32_t> trace_seconds;  // how long those traces last
};

// Returns the exit status: 0 done (or stopped by SIGINT or SIGTERM), 1 no
// device could be set up, 2 a bad command line or configuration, 3 --cycles
// ran out of time first.
int run_command(const RunArgs& args, const std::string& default_plugin_dir);

}  // namespace devhost
