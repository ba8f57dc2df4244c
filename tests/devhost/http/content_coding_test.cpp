// gzip as clients ask for it, and a streamed body that stays one member.
#include "devhost/http/content_coding.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/gunzip.h"

namespace {

// Checks which Accept-Encoding values allow gzip, and unzips what both forms of gzipped give, the
// pulled one and the whole-string one, to compare it with the input.
TEST(ContentCoding, GzipIsTakenWhereTheHeaderGivesItAWeight) {
    // A weight of zero refuses a coding, and gzip's own entry outranks the wildcard in either
    // direction.
    const std::vector<std::pair<const char*, bool>> cases = {
        {"gzip, deflate, br", true},
        {"GZip", true},
        {"br;q=1.0, gzip;q=0.8", true},
        {"gzip;q=0", false},
        {"gzip; q=0.000", false},
        {"*", true},
        {"*;q=0", false},
        {"*, gzip;q=0", false},
        {"gzip;q=0.5, *;q=0", true},
        {"identity", false},
        {"", false},
        {"gzipped", false},
    };
    for (const auto& [header, taken] : cases)
        EXPECT_EQ(devhost::accepts_gzip(header), taken) << header;
}

TEST(ContentCoding, AStreamedBodyIsOneMemberWhateverItsPieces) {
    // Pieces as a history stream gives them: some empty while it reads.
    const std::vector<std::string> pieces = {"[", "", std::string(100000, 'a'), "", "", "]\n"};
    std::size_t next = 0;
    auto body = devhost::gzipped([&](std::string& piece) {
        piece = next < pieces.size() ? pieces[next] : std::string();
        // The post-increment gives true for all six pieces and false on the seventh call, so an
        // empty piece is not the end.
        return next++ < pieces.size();
    });
    std::string sent;
    std::string piece;
    int calls = 0;
    while (body(piece) && ++calls < 100) sent += piece;
    std::string whole;
    for (const std::string& p : pieces) whole += p;
    EXPECT_EQ(gunzipped(sent), whole);
    // 100003 bytes over 50 allows fewer than 2000, so the long run must really be compressed.
    EXPECT_LT(sent.size(), whole.size() / 50);
    EXPECT_EQ(gunzipped(devhost::gzipped(whole)), whole);
}

}  // namespace
