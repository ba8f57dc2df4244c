// devhost run: the controller of a configuration file, its devices polled
// until a signal, N cycles each, or a time bound.
//
//   devhost run CONFIG [--events PATH|-] [--cycles N] [--seconds S]
#pragma once

#include <string>
#include <vector>

namespace devhost {

// `args` are the words after "run". Returns the exit status: 0 done (or
// stopped by SIGINT or SIGTERM), 1 no device could be set up, 2 a bad
// command line or configuration, 3 --cycles ran out of time first.
int run_command(const std::vector<std::string>& args, const std::string& default_plugin_dir);

extern const char kRunUsage[];

}  // namespace devhost
