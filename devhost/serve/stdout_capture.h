// What a call writes to standard output, kept from wherever standard output
// goes: the plug-ins tell which rule file they took only there.
#pragma once

#include <functional>
#include <string>

namespace devhost {

// Runs `call` with file descriptor 1 on a file of its own and returns what
// was written; an exception from `call` passes through, with standard output
// put back first. Not for a process whose other threads write meanwhile.
std::string capture_stdout(const std::function<void()>& call);

}  // namespace devhost
