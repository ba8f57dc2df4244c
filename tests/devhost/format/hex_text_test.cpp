// Bytes as hex text and back: what a control client sends and reads.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "devhost/format/hex_text.h"

namespace {

TEST(HexText, ReadsBackWhatItWritesAndRefusesAnythingElse) {
    const std::vector<unsigned char> all = {0x00, 0x09, 0x0a, 0x7f, 0x80, 0xa5, 0xff};
    EXPECT_EQ(devhost::hex(all.data(), all.size()), "00090a7f80a5ff");

    const struct {
        const char* text;
        bool ok;
        std::vector<unsigned char> bytes;
    } cases[] = {
        {"00090a7f80a5ff", true, all},
        {"00090A7F80A5FF", true, all},
        {"", true, {}},
        {"abc", false, {}},
        // The characters either side of each range of digits.
        {"/0", false, {}},
        {"0:", false, {}},
        {"@0", false, {}},
        {"0G", false, {}},
        {"`0", false, {}},
        {"0g", false, {}},
        {"0 ", false, {}},
    };
    for (const auto& c : cases) {
        std::vector<unsigned char> bytes = {0x42};
        EXPECT_EQ(devhost::from_hex(c.text, bytes), c.ok) << '"' << c.text << '"';
        if (c.ok) {
            EXPECT_EQ(bytes, c.bytes) << '"' << c.text << '"';
        }
    }
}

}  // namespace
