// Where devhost looks for plug-ins when the configuration does not say: beside
// the program in a build tree, or where the install put them, found from the
// program's own place so that an installed tree may be moved as a whole.
#pragma once

#include <string>

namespace devhost {

// `program` is the running program's path; `installed` the plug-in
// directory relative to the program's directory in an install
// ("../lib/x86_64-linux-gnu/devhost/plugins").
std::string default_plugin_dir(const std::string& program, const std::string& installed);

// The running program's path (/proc/self/exe), or "" when it cannot be read.
std::string own_path();

}  // namespace devhost
