// Name equality by word loads: every length, a difference at every place.
#include <gtest/gtest.h>

#include <string>

#include "publish/name_compare.h"

namespace {

// Compares names of 0 to 41 bytes with an equal copy, with a name one byte longer and with copies
// that differ in one byte, so that whole words and leftover tail bytes both get tested.
TEST(SameName, AgreesWithStringEqualityForEveryLengthAndEveryDifferingByte) {
    for (std::size_t n = 0; n <= 41; ++n) {
        std::string a;
        for (std::size_t i = 0; i < n; ++i) a.push_back(static_cast<char>(0xE0 + i));
        EXPECT_TRUE(yd2010::same_name(a, std::string(a))) << n;
        EXPECT_FALSE(yd2010::same_name(a, a + "x")) << n;
        for (std::size_t i = 0; i < n; ++i) {
            std::string b = a;
            // Flipping the lowest bit gives the smallest difference, at one place only.
            b[i] = static_cast<char>(b[i] ^ 0x01);
            EXPECT_FALSE(yd2010::same_name(a, b)) << "length " << n << ", byte " << i;
        }
    }
}

}  // namespace
