// The texts of the mobile trace lines' numbers: a measurement as jsoncpp's
// stream writer writes it by default ("231.5", "230.0", "null"), and a
// threshold as an ostream writes a float ("230"). The same values and
// thresholds mostly come back cycle after cycle, and printf's exact digits
// cost more than all the rest of a rule, so the latest texts are kept by
// the bits of their number.
#pragma once

#include <cstdint>
#include <memory>
#include <sstream>
#include <string>

#include <json/value.h>
#include <json/writer.h>

#include "alarm/texts_by_bits.h"

namespace yd2010 {

class JsonValueText {
public:
    // Appends the text of `v` to `out`.
    void append(std::string& out, const Json::Value& v);
    // Appends the text of a real, as of Json::Value(v).
    void append_real(std::string& out, double v);

private:
    TextsByBits<double, std::uint64_t> reals_;
    // Only for what is no number and not null: no measurement is.
    std::unique_ptr<Json::StreamWriter> writer_;
    std::ostringstream stream_;
};

class StreamFloatText {
public:
    // Appends what an ostream in the classic locale writes for `v` by
    // default: printf's "%g" (six significant digits) of it widened to double.
    void append(std::string& out, float v);

private:
    TextsByBits<float, std::uint32_t> texts_;
};

}  // namespace yd2010
