// The name a refusal suggests for a misspelt member.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "devhost/settings/nearest_name.h"

namespace {

// Two swapped letters count as one slip, so "buad" gives "baud", as does the missing letter in
// "bau". "bird" is two letters off and gets the empty string, which means no suggestion.
TEST(NearestName, SuggestsOnlyANameASlipAway) {
    const std::vector<std::string> names = {"baud", "port", "slave", "timeout_ms"};
    const struct {
        const char* typed;
        const char* meant;
    } cases[] = {
        {"buad", "baud"}, {"bau", "baud"}, {"slvae", "slave"}, {"timout_ms", "timeout_ms"},
        {"bird", ""},     {"tcp", ""},     {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(devhost::nearest_name(c.typed, names), c.meant) << c.typed;
}

}  // namespace
