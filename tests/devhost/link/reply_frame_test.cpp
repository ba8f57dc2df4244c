// Frames held against the request they came back for.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "devhost/link/reply_frame.h"

namespace {

using devhost::Framing;
using devhost::ReplyVerdict;
using Kind = ReplyVerdict::Kind;
using Bytes = std::vector<std::uint8_t>;

// Transaction 0x1234, which is 4660, and unit 1 are fixed here. The expected texts below, such as
// "transaction 4659, not 4660" and "unit 2, not 1", follow from these two values and change with
// them.
devhost::SentRequest request(Framing framing, Bytes pdu) {
    devhost::SentRequest r;
    r.framing = framing;
    r.transaction = 0x1234;
    r.unit = 1;
    r.pdu = std::move(pdu);
    return r;
}

// The bytes are the function code and two 16-bit fields, high byte first, without unit or CRC:
// those belong to the framing.
const Bytes kReadTwo = {3, 0, 0, 0, 2};          // two registers from 0
// The value is 0x01F4, which is 500. The rows that echo this write differ from it in one byte,
// either the value's or the register's.
const Bytes kWriteOne = {6, 0, 10, 0x01, 0xF4};  // register 10 = 500

// The length field reads 6 because it counts the unit byte and the five bytes of the request, and
// not the six bytes up to and including itself.
TEST(ReplyFrame, ARequestGoesOutWithItsTransactionAndLength) {
    EXPECT_EQ(devhost::tcp_request_frame(request(Framing::Tcp, kReadTwo)),
              (Bytes{0x12, 0x34, 0, 0, 0, 6, 1, 3, 0, 0, 0, 2}));
}

TEST(ReplyFrame, OnlyTheAnswerToTheRequestInFlightIsTaken) {
    // A Tcp frame opens with transaction, protocol and length, two bytes each, and then the unit.
    // An Rtu frame opens with the unit and ends in two CRC bytes. Those are mere fillers such as
    // 0xAA 0xBB, and the row is still an Answer, so the CRC must have been checked before
    // check_reply sees a frame.
    const struct {
        const char* name;
        Framing framing;
        Bytes sent;
        Bytes frame;
        // An earlier transaction and another unit have kinds of their own, apart from Bad, so a
        // caller can tell a stray reply from a malformed one.
        Kind kind;
        // Compared as a whole and not searched, so each text is exact. It is empty for an Answer
        // and for a Refused.
        std::string problem;
    } cases[] = {
        {"tcp read",
         Framing::Tcp,
         kReadTwo,
         {0x12, 0x34, 0, 0, 0, 7, 1, 3, 4, 0, 1, 0, 2},
         Kind::Answer,
         ""},
        {"rtu read (CRC after)",
         Framing::Rtu,
         kReadTwo,
         {1, 3, 4, 0, 1, 0, 2, 0xAA, 0xBB},
         Kind::Answer,
         ""},
        {"an earlier transaction",
         Framing::Tcp,
         kReadTwo,
         {0x12, 0x33, 0, 0, 0, 7, 1, 3, 4, 0, 1, 0, 2},
         Kind::Stale,
         "a reply to transaction 4659, not 4660"},
        {"another protocol",
         Framing::Tcp,
         kReadTwo,
         {0x12, 0x34, 0, 1, 0, 7, 1, 3, 4, 0, 1, 0, 2},
         Kind::Bad,
         "the reply's header names protocol 1, not 0 (Modbus)"},
        {"a length field that says more",
         Framing::Tcp,
         kReadTwo,
         {0x12, 0x34, 0, 0, 0, 9, 1, 3, 4, 0, 1, 0, 2},
         Kind::Bad,
         "the reply's header says 9 bytes follow, but 7 did"},
        {"another unit over tcp",
         Framing::Tcp,
         kReadTwo,
         {0x12, 0x34, 0, 0, 0, 7, 2, 3, 4, 0, 1, 0, 2},
         Kind::OtherUnit,
         "a reply from unit 2, not 1"},
        {"another unit over rtu",
         Framing::Rtu,
         kReadTwo,
         {2},
         Kind::OtherUnit,
         "a reply from unit 2, not 1"},
        {"a shorter header",
         Framing::Tcp,
         kReadTwo,
         {0x12, 0x34, 0},
         Kind::Bad,
         "a reply of 3 bytes, shorter than its header"},
        {"another function",
         Framing::Rtu,
         kReadTwo,
         {1, 4, 4, 0, 1, 0, 2, 0, 0},
         Kind::Bad,
         "a reply to function 04, not 03"},
        {"fewer registers",
         Framing::Rtu,
         kReadTwo,
         {1, 3, 2, 0, 1, 0, 0},
         Kind::Bad,
         "a reply of 4 bytes with a byte count of 2, not 4 for 2 registers"},
        {"an exception",
         Framing::Tcp,
         kReadTwo,
         {0x12, 0x34, 0, 0, 0, 3, 1, 0x83, 2},
         Kind::Refused,
         ""},
        {"an exception with more",
         Framing::Rtu,
         kReadTwo,
         {1, 0x83, 2, 9, 0, 0},
         Kind::Bad,
         "an exception reply of 3 bytes, not 2"},
        {"a write echoed with another value",
         Framing::Rtu,
         kWriteOne,
         {1, 6, 0, 10, 0x01, 0xF5, 0, 0},
         Kind::Answer,
         ""},
        {"a write echoed for another register",
         Framing::Rtu,
         kWriteOne,
         {1, 6, 0, 11, 0x01, 0xF4, 0, 0},
         Kind::Bad,
         "a confirmation of register 11, not 10"},
    };
    for (const auto& c : cases) {
        // The size passed counts the CRC, and the texts do not. The row with fewer registers has 7
        // bytes, and less the unit and the CRC that is the "reply of 4 bytes" it expects.
        const auto v = devhost::check_reply(request(c.framing, c.sent), c.frame.data(),
                                            static_cast<int>(c.frame.size()));
        EXPECT_EQ(v.kind, c.kind) << c.name << ": " << v.problem;
        EXPECT_EQ(v.problem, c.problem) << c.name;
    }
}

}  // namespace
