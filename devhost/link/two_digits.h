// Function and exception codes as the link's messages write them.
#pragma once

#include <string>

namespace devhost {

// At least two decimal digits: "function 03", "exception 02". Built by
// appending: a "0" put before std::to_string's string (operator+ of a
// literal and a temporary, an insert at 0) makes GCC 12 at -O3 warn
// -Wrestrict on std::char_traits, falsely, in every caller.
inline std::string two_digits(int n) {
    std::string text;
    if (n >= 0 && n < 10) text += '0';
    text += std::to_string(n);
    return text;
}

}  // namespace devhost
