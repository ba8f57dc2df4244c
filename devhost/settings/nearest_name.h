// The name a misspelt member was meant to be, for a refusal to suggest.
#pragma once

#include <string>
#include <vector>

namespace devhost {

// The known name nearest to `name` when it is near enough to be a slip of
// the keyboard (a letter or two, or two swapped); "" otherwise.
std::string nearest_name(const std::string& name, const std::vector<std::string>& names);

}  // namespace devhost
