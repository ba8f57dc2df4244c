// Faults from the command line, as a master on the line sees them, and the
// wire time that line-speed emulation adds to every exchange.
#include <gtest/gtest.h>

#include "tests/support/sim_fixture.h"

namespace simtest {
namespace {

using Clock = std::chrono::steady_clock;

// Starts the simulator with fault or line-speed options and talks to it as a Modbus master,
// checking what each exchange returns and how long it takes. A table gives the outcome expected
// for each read, named by this enum and recognised by the errno that libmodbus sets. Another test
// compares wrong write echoes with the values really stored. The last one measures a read against
// the time its bytes need on the wire.
enum Seen { Ok, Timeout, BadCrc, ServerFailure, Busy, Late };

struct FaultCase {
    const char* name;
    Line line;
    std::vector<std::string> args;
    std::vector<Seen> cycles;  // what each read from register 0 shows
};

class CommandLineFaults : public SimTest, public ::testing::WithParamInterface<FaultCase> {};

constexpr auto kMasterTimeout = 300ms;
// Must stay below kMasterTimeout: a delayed reply then still arrives and counts as Late, where a
// longer delay would show as Timeout.
constexpr auto kDelay = 200ms;

TEST_P(CommandLineFaults, ShowAsTheMasterSeesThem) {
    const FaultCase& c = GetParam();
    start(c.line, c.args);
    master->set_timeout(kMasterTimeout);
    for (std::size_t k = 0; k < c.cycles.size(); ++k) {
        SCOPED_TRACE("cycle " + std::to_string(k + 1));
        const auto t0 = Clock::now();
        const auto regs = master->read(0, 41);
        const auto took = Clock::now() - t0;
        // Saved before the checks and message texts below, which may call functions that change
        // errno.
        const int err = errno;
        switch (c.cycles[k]) {
            case Ok:
                EXPECT_TRUE(regs) << modbus_strerror(err);
                break;
            case Late:
                EXPECT_TRUE(regs) << modbus_strerror(err);
                // Only the lower bound is checked, since a loaded machine may take longer.
                EXPECT_GE(took, kDelay);
                break;
            case Timeout:
                EXPECT_FALSE(regs);
                EXPECT_EQ(err, ETIMEDOUT) << modbus_strerror(err);
                break;
            case BadCrc:
                EXPECT_FALSE(regs);
                // Only a serial frame carries a CRC, so the table has this fault for RTU lines
                // alone.
                EXPECT_EQ(err, EMBBADCRC) << modbus_strerror(err);
                break;
            case ServerFailure:
                EXPECT_FALSE(regs);
                // Modbus exception 4, which the fault sends when no code is given; the case with
                // exception:6 shows as Busy instead.
                EXPECT_EQ(err, EMBXSFAIL) << modbus_strerror(err);
                break;
            case Busy:
                EXPECT_FALSE(regs);
                EXPECT_EQ(err, EMBXSBUSY) << modbus_strerror(err);
                break;
        }
    }
}

// The part after @ picks the cycles, counted from 1: @2 is the second only, @2- the second and all
// later ones, @2-3 a range, and no suffix means every cycle. So exception:6@2-3 gives Ok, Busy,
// Busy, Ok.
INSTANTIATE_TEST_SUITE_P(
    Faults, CommandLineFaults,
    ::testing::Values(
        FaultCase{"TimeoutRtu", Line::Rtu, {"--fault", "timeout"}, {Timeout, Timeout}},
        FaultCase{"TimeoutTcp", Line::Tcp, {"--fault", "timeout"}, {Timeout}},
        FaultCase{"TimeoutOnCycleTwo", Line::Rtu, {"--fault", "timeout@2"}, {Ok, Timeout, Ok}},
        FaultCase{"BadCrc", Line::Rtu, {"--fault", "crc"}, {BadCrc, BadCrc}},
        FaultCase{"BadCrcFromCycleTwo", Line::Rtu, {"--fault", "crc@2-"}, {Ok, BadCrc, BadCrc}},
        FaultCase{"ExceptionRtu", Line::Rtu, {"--fault", "exception"}, {ServerFailure}},
        FaultCase{"ExceptionTcp", Line::Tcp, {"--fault", "exception"}, {ServerFailure}},
        FaultCase{"ExceptionCodeOnCycles",
                  Line::Rtu,
                  {"--fault", "exception:6@2-3"},
                  {Ok, Busy, Busy, Ok}},
        FaultCase{"DelayRtu", Line::Rtu, {"--fault", "delay:200"}, {Late, Late}},
        FaultCase{"DelayTcp", Line::Tcp, {"--fault", "delay:200"}, {Late}},
        FaultCase{"TwoFaults",
                  Line::Rtu,
                  {"--fault", "delay:200@1", "--fault", "timeout@2"},
                  {Late, Timeout, Ok}}),
    [](const ::testing::TestParamInfo<FaultCase>& i) { return std::string(i.param.name); });

class WrongEcho : public SimOnEachLine {};

// The write is stored; only its confirmation is wrong, which is what makes
// the driver's write confirmation fail.
TEST_P(WrongEcho, ChangesTheValueOrCountOfTheEchoOnly) {
    start({"--fault", "echo"});
    // Writes 0x04D2, which is 1234, to register 5. The echo comes back as 0x04D3, one too high.
    // The request starts with the unit address, while the reply compared here starts with the
    // function code.
    const auto single = master->raw({1, 0x06, 0x00, 0x05, 0x04, 0xD2});
    ASSERT_TRUE(single) << modbus_strerror(errno);
    EXPECT_EQ(*single, (std::vector<std::uint8_t>{0x06, 0x00, 0x05, 0x04, 0xD3}));
    // Writes 10 and 11 from register 0x030E, which is 782. The address in the echo is right, but
    // the count is 3 instead of 2.
    const auto multiple = master->raw({1, 0x10, 0x03, 0x0E, 0x00, 0x02, 0x04, 0, 10, 0, 11});
    ASSERT_TRUE(multiple) << modbus_strerror(errno);
    EXPECT_EQ(*multiple, (std::vector<std::uint8_t>{0x10, 0x03, 0x0E, 0x00, 0x03}));

    // libmodbus 3.1.6 compares the count of a multiple write's echo, but
    // not the value of a single write's: the raw bytes above are the proof
    // for that one.
    const std::uint16_t words[] = {7, 8, 9};
    // Three registers are written and the echo says four, so libmodbus reports failure although
    // the values have been stored.
    EXPECT_EQ(modbus_write_registers(master->ctx(), 785, 3, words), -1);
    EXPECT_EQ(errno, EMBBADDATA) << modbus_strerror(errno);

    const auto measure = master->read(5, 1);
    ASSERT_TRUE(measure) << modbus_strerror(errno);
    EXPECT_EQ(*measure, (std::vector<std::uint16_t>{1234}));
    // 782 and 783 hold the raw write, 784 keeps its 1, and 785 to 787 hold the values whose write
    // was reported as failed.
    const auto ratio = master->read(782, 6);
    ASSERT_TRUE(ratio) << modbus_strerror(errno);
    EXPECT_EQ(*ratio, (std::vector<std::uint16_t>{10, 11, 1, 7, 8, 9}));
}

INSTANTIATE_TEST_SUITE_P(Lines, WrongEcho, ::testing::Values(Line::Rtu, Line::Tcp), line_name);

struct SpeedCase {
    const char* name;
    int baud;
    char parity;
    int address;
    int count;
};

class LineSpeed : public SimTest, public ::testing::WithParamInterface<SpeedCase> {};

// Upper bound: the hold must not grow beyond the wire time by more than a
// loaded machine's scheduling delay.
constexpr auto kSlack = 250ms;

TEST_P(LineSpeed, AReadTakesTheWireTimeOfRequestAndReply) {
    const SpeedCase& c = GetParam();
    // Simulator and master get the same speed and parity, since both ends of a serial line must
    // agree.
    start(Line::Rtu, {"--baud", std::to_string(c.baud), "--parity", std::string(1, c.parity)}, 1,
          c.baud, c.parity);
    // Request: 8 bytes; reply: address, function, byte count, data, CRC.
    const int bytes = 8 + 5 + 2 * c.count;
    // A character takes 10 bits with its start and stop bit, 11 with parity. For 41 registers that
    // is 8 + 5 + 82 = 95 bytes, so about 99 ms at 9600 baud without parity. The long long keeps
    // the product from overflowing an int for longer reads.
    const auto wire = std::chrono::microseconds(static_cast<long long>(bytes) *
                                                (c.parity == 'N' ? 10 : 11) * 1000000 / c.baud);
    // The second read shows that the wait applies to later exchanges too, not just to the first.
    for (int k = 0; k < 2; ++k) {
        const auto t0 = Clock::now();
        ASSERT_TRUE(master->read(c.address, c.count)) << modbus_strerror(errno);
        const auto took = Clock::now() - t0;
        EXPECT_GE(took, wire);
        EXPECT_LT(took, wire + kSlack);
    }
}

INSTANTIATE_TEST_SUITE_P(Rates, LineSpeed,
                         ::testing::Values(SpeedCase{"Measurements9600N", 9600, 'N', 0, 41},
                                           SpeedCase{"Measurements9600E", 9600, 'E', 0, 41},
                                           SpeedCase{"Ratios9600N", 9600, 'N', 782, 6},
                                           SpeedCase{"Measurements4800N", 4800, 'N', 0, 41}),
                         [](const ::testing::TestParamInfo<SpeedCase>& i) {
                             return std::string(i.param.name);
                         });

}  // namespace
}  // namespace simtest
