// The first word of devhost's command line, when it is neither a command
// nor an option devhost has: told as what it is, before CLI11, which would
// only say that a subcommand is required.
#pragma once

#include <string>
#include <vector>

namespace devhost {

// "unknown command bogus (run, check, ...)" or "-V: unknown option;
// --version" (the nearest option, where one is near); empty when `word` is
// one of `commands` or `options`.
std::string command_line_mistake(const std::string& word, const std::vector<std::string>& commands,
                                 const std::vector<std::string>& options);

}  // namespace devhost
