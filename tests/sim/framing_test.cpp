// Requests cut from the byte stream the way a meter cuts them: by the
// length their function implies (RTU) or their header states (TCP), with
// garbled frames dropped so that the next request is still understood.
#include <gtest/gtest.h>

#include "sim/framing.h"

namespace {

using yd2010sim::Frame;

// Feeds byte sequences to the RTU and TCP framers and checks which requests come out, which are
// dropped and what stays pending. Bytes go in through feed, and next is called until it gives
// nothing more. For RTU, line_quiet handles whatever has no known length once the line falls
// silent. This helper completes an RTU request by appending its CRC.
Frame rtu(Frame body) {
    yd2010sim::append_crc(body);
    return body;
}

TEST(SimFraming, CrcMatchesTheStandardExample) {
    // 01 03 00 00 00 0A is sent as ... C5 CD.
    const Frame f = rtu({0x01, 0x03, 0x00, 0x00, 0x00, 0x0A});
    // The CRC goes out with its low byte first.
    EXPECT_EQ(f[6], 0xC5);
    EXPECT_EQ(f[7], 0xCD);
}

TEST(SimFraming, RtuRequestsComeOutWholeHoweverTheBytesArrive) {
    const Frame read = rtu({1, 0x03, 0, 0, 0, 41});
    const Frame write = rtu({1, 0x10, 0x03, 0x0E, 0, 2, 4, 0, 10, 0, 11});
    Frame stream = read;
    stream.insert(stream.end(), write.begin(), write.end());
    // Both requests together have 8 + 13 = 21 bytes, so the cut falls once at each of the 20
    // places inside them, also within a header, the data or a CRC.
    for (std::size_t split = 1; split < stream.size(); ++split) {
        yd2010sim::RtuFramer f;
        std::vector<Frame> out;
        f.feed(stream.data(), split);
        while (auto fr = f.next()) out.push_back(*fr);
        f.feed(stream.data() + split, stream.size() - split);
        while (auto fr = f.next()) out.push_back(*fr);
        ASSERT_EQ(out.size(), 2u) << "split at " << split;
        EXPECT_EQ(out[0], read);
        EXPECT_EQ(out[1], write);
        EXPECT_FALSE(f.partial());
    }
}

TEST(SimFraming, RtuDropsAGarbledRequestAndUnderstandsTheNext) {
    yd2010sim::RtuFramer f;
    Frame bad = rtu({1, 0x03, 0, 0, 0, 41});
    // One wrong bit in the CRC spoils a request whose length is still right, so exactly its 8
    // bytes must go, or the next request would be misread.
    bad[7] ^= 1;
    f.feed(bad.data(), bad.size());
    EXPECT_FALSE(f.next());
    EXPECT_EQ(f.dropped(), 1);
    const Frame good = rtu({1, 0x06, 0, 5, 0, 1});
    f.feed(good.data(), good.size());
    EXPECT_EQ(f.next(), good);
}

TEST(SimFraming, RtuHandsOnAnUnknownFunctionOnceTheLineIsQuiet) {
    yd2010sim::RtuFramer f;
    const Frame odd = rtu({1, 0x41, 7, 7});
    f.feed(odd.data(), odd.size());
    EXPECT_FALSE(f.next());
    EXPECT_TRUE(f.partial());
    // The length of function 0x41 is not known, so only silence marks its end. The CRC then
    // decides: this frame matches and is handed on, while the noise below does not and is thrown
    // away.
    EXPECT_EQ(f.line_quiet(), odd);
    const Frame noise = {0x55, 0x13, 0x77};
    f.feed(noise.data(), noise.size());
    EXPECT_FALSE(f.line_quiet());
    EXPECT_FALSE(f.partial());
}

TEST(SimFraming, TcpRequestsFollowTheirHeaderLength) {
    const Frame a = {0, 1, 0, 0, 0, 6, 1, 0x03, 0, 0, 0, 41};
    const Frame b = {0, 2, 0, 0, 0, 6, 1, 0x06, 0, 5, 0, 1};
    Frame stream = a;
    stream.insert(stream.end(), b.begin(), b.end());
    yd2010sim::TcpFramer f;
    // 15 bytes are all 12 of the first request and three of the second. The header's length of 6
    // counts what follows the length field, so a request has 6 + 6 bytes.
    f.feed(stream.data(), 15);
    EXPECT_EQ(f.next(), a);
    EXPECT_FALSE(f.next());
    f.feed(stream.data() + 15, stream.size() - 15);
    EXPECT_EQ(f.next(), b);

    yd2010sim::TcpFramer other;
    const Frame http = {'G', 'E', 'T', ' ', '/', ' ', 'H', 'T'};
    other.feed(http.data(), http.size());
    EXPECT_FALSE(other.next());
    // Modbus TCP has a zero protocol number in bytes 2 and 3, where this text has a letter and a
    // space. The framer reports the stream as broken instead of waiting for more.
    EXPECT_TRUE(other.broken());
}

}  // namespace
