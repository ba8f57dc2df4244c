// Function and exception codes as the link's messages write them.
#pragma once

#include <string>

namespace devhost {

// At least two decimal digits: "function 03", "exception 02".
inline std::string two_digits(int n) { return (n < 10 ? "0" : "") + std::to_string(n); }

}  // namespace devhost
