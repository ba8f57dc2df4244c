// Engineering values into register words: the inverse of the driver's
// conversion (publish/measurement_conversion), built on the driver's own
// table so that a name and a divisor can never drift apart from what the
// driver publishes.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace yd2010sim {

// A value that no register word can carry; the message says which range
// would fit, so the caller only has to add where the value came from.
struct ValueError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// One quantity's words: an energy spans two registers (low word first).
struct Encoded {
    int reg = 0;
    int count = 0;
    std::uint16_t words[2] = {0, 0};
};

// The quantity's first register, or -1 for a name the driver does not
// publish. Names are the snapshot members (e.g. "A相电压") plus "PT", "CT".
int register_of(const std::string& name);

// The word(s) whose conversion gives the value nearest to `value`.
// Throws ValueError for NaN or, unless `saturate` asks for the nearest end
// of the range instead, for a value outside the register's range.
Encoded encode(const std::string& name, double value, bool saturate = false);

// A raw word given as a number: 0..65535, or -32768..-1 for the two's
// complement of a signed register. Throws ValueError otherwise.
std::uint16_t raw_word(double value);

// "V", "kW", ... for messages; "" for power factors and ratios.
const char* unit_of(const std::string& name);

}  // namespace yd2010sim
