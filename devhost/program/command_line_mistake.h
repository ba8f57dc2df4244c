// The first word of devhost's command line, when it is neither a command
// nor an option devhost has: told as what it is, before CLI11, which would
// only say that a subcommand is required. Within a command, an option it
// does not have, told the same way in place of CLI11's list of the words
// it did not expect.
#pragma once

#include <string>
#include <vector>

namespace devhost {

// "unknown command bogus (run, check, ...)" or "-V: unknown option;
// --version" (the nearest option, where one is near); empty when `word` is
// one of `commands` or `options`.
std::string command_line_mistake(const std::string& word, const std::vector<std::string>& commands,
                                 const std::vector<std::string>& options);

// "--cylces: unknown option; --cycles" for the first of a command's
// `words` that looks like an option ("--name" or "--name=value") and is
// none of its `options`; empty when there is none. A negative number is a
// value, not an option.
std::string unknown_option_mistake(const std::vector<std::string>& words,
                                   const std::vector<std::string>& options);

}  // namespace devhost
