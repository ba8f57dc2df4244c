// Texts of numbers kept by the bits of the number they were written for: a
// device's values and thresholds mostly come back cycle after cycle, and
// printf's exact digits cost more than everything else done with them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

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

}  // namespace yd2010
