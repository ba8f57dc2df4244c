// The texts of the mobile trace lines' numbers: a measurement as jsoncpp's
// stream writer writes it by default ("231.5", "230.0", "null"), and a
// threshold as an ostream writes a float ("230"). The same values and
// thresholds mostly come back cycle after cycle, and printf's exact digits
// cost more than all the rest of a rule, so the latest texts are kept by
// the bits of their number.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>

#include <json/value.h>
#include <json/writer.h>

namespace yd2010 {

// Texts of at most 24 bytes, each kept under the bits of its number.
template <typename Number, typename Bits>
class TextsByBits {
public:
    // The text of `v`, written by `write(v, out)` (room for 32 bytes,
    // returns the end) when it is not kept; valid until the next call.
    template <typename Write>
    std::string_view text(Number v, Write write) {
        Bits bits;
        static_assert(sizeof bits == sizeof v);
        std::memcpy(&bits, &v, sizeof bits);
        Slot& slot = slots_[static_cast<std::size_t>((bits * 0x9E3779B97F4A7C15ULL) >> 56)];
        if (!slot.used || slot.bits != bits) {
            char* end = write(v, scratch_);
            const auto length = static_cast<std::size_t>(end - scratch_);
            if (length > sizeof slot.text) return {scratch_, length};
            slot.bits = bits;
            slot.used = true;
            slot.length = static_cast<unsigned char>(length);
            std::memcpy(slot.text, scratch_, length);
        }
        return {slot.text, slot.length};
    }

private:
    struct Slot {
        Bits bits = 0;
        bool used = false;
        unsigned char length = 0;
        char text[24] = {};  // "-1.2345678901234567e-300" is the longest
    };
    std::array<Slot, 256> slots_{};
    char scratch_[32] = {};
};

class JsonValueText {
public:
    // Appends the text of `v` to `out`.
    void append(std::string& out, const Json::Value& v);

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

// What a mobile device keeps from one cycle to the next for its trace lines.
struct MobileTraceTexts {
    JsonValueText values;
    StreamFloatText thresholds;
};

}  // namespace yd2010
