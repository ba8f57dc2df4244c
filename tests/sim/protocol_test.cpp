// The simulator speaks Modbus as the meter does: writes are stored and
// echoed, anything outside the two register blocks is refused with an
// illegal data address, and functions the meter lacks with an illegal
// function.
#include <gtest/gtest.h>

#include "tests/support/sim_fixture.h"

namespace simtest {
namespace {

class Protocol : public SimOnEachLine {};

TEST_P(Protocol, WritesAreEchoedStoredAndHeldAcrossCycles) {
    start();
    // The echoes as they come back, byte for byte.
    const auto single = master->raw({1, 0x06, 0x00, 0x05, 0x04, 0xD2});
    ASSERT_TRUE(single) << modbus_strerror(errno);
    EXPECT_EQ(*single, (std::vector<std::uint8_t>{0x06, 0x00, 0x05, 0x04, 0xD2}));
    const auto multiple = master->raw({1, 0x10, 0x03, 0x0E, 0x00, 0x03, 0x06, 0, 10, 0, 0, 0, 20});
    ASSERT_TRUE(multiple) << modbus_strerror(errno);
    EXPECT_EQ(*multiple, (std::vector<std::uint8_t>{0x10, 0x03, 0x0E, 0x00, 0x03}));

    EXPECT_EQ(modbus_write_register(master->ctx(), 40, 0xBEEF), 1) << modbus_strerror(errno);
    const std::uint16_t words[] = {7, 8};
    EXPECT_EQ(modbus_write_registers(master->ctx(), 786, 2, words), 2) << modbus_strerror(errno);

    // Two reads from register 0: two new poll cycles, in which the profile
    // refreshes every register that was not written.
    for (int cycle = 0; cycle < 2; ++cycle) {
        const auto measure = master->read(0, 41);
        ASSERT_TRUE(measure) << modbus_strerror(errno);
        EXPECT_EQ((*measure)[5], 1234);
        EXPECT_EQ((*measure)[40], 0xBEEF);
        const auto ratio = master->read(782, 6);
        ASSERT_TRUE(ratio) << modbus_strerror(errno);
        EXPECT_EQ(*ratio, (std::vector<std::uint16_t>{10, 0, 20, 0, 7, 8}));
    }
}

struct Access {
    const char* what;
    int function;  // 3 read, 6 write one, 16 write several
    int address;
    int count;
};

int attempt(Master& m, const Access& a) {
    std::vector<std::uint16_t> regs(static_cast<std::size_t>(a.count), 1);
    switch (a.function) {
        case 3:
            return modbus_read_registers(m.ctx(), a.address, a.count, regs.data());
        case 6:
            return modbus_write_register(m.ctx(), a.address, 1);
        default:
            return modbus_write_registers(m.ctx(), a.address, a.count, regs.data());
    }
}

TEST_P(Protocol, OnlyTheTwoBlocksAreInTheMap) {
    start();
    const Access kRefused[] = {
        {"just past the measurements", 3, 41, 1},
        {"a read running past 40", 3, 40, 2},
        {"the whole first block and one", 3, 0, 42},
        {"the gap", 3, 100, 10},
        {"just before the ratios", 3, 781, 1},
        {"a read into the ratios", 3, 781, 2},
        {"a read past 787", 3, 787, 2},
        {"just past the ratios", 3, 788, 1},
        {"a write into the gap", 6, 41, 1},
        {"a write before the ratios", 6, 781, 1},
        {"a write past 787", 6, 788, 1},
        {"a multiple write past 40", 16, 39, 3},
        {"a multiple write past 787", 16, 786, 3},
    };
    for (const Access& a : kRefused) {
        EXPECT_EQ(attempt(*master, a), -1) << a.what;
        EXPECT_EQ(errno, EMBXILADD) << a.what << ": " << modbus_strerror(errno);
    }
    const Access kServed[] = {
        {"the measurements", 3, 0, 41}, {"register 40", 3, 40, 1}, {"the ratios", 3, 782, 6},
        {"register 787", 3, 787, 1},    {"write 0", 6, 0, 1},      {"write 787", 6, 787, 1},
        {"write 33 and 34", 16, 33, 2},
    };
    for (const Access& a : kServed)
        EXPECT_EQ(attempt(*master, a), a.count) << a.what << ": " << modbus_strerror(errno);

    // Counts that no Modbus read may carry: illegal data value.
    EXPECT_EQ(*master->raw({1, 0x03, 0, 0, 0, 0}), (std::vector<std::uint8_t>{0x83, 0x03}));
    EXPECT_EQ(*master->raw({1, 0x03, 0, 0, 0, 126}), (std::vector<std::uint8_t>{0x83, 0x03}));
}

// A master that probes for coils or input registers must learn that the
// meter has no such function, not that it asked at a wrong address.
TEST_P(Protocol, FunctionsTheMeterLacksAreIllegalFunctions) {
    start();
    const struct {
        const char* what;
        std::vector<std::uint8_t> request;
    } kLacking[] = {
        {"read coils", {1, 0x01, 0, 0, 0, 1}},
        {"read discrete inputs", {1, 0x02, 0, 0, 0, 1}},
        {"read input registers", {1, 0x04, 0, 0, 0, 1}},
        {"write one coil", {1, 0x05, 0, 0, 0xFF, 0}},
        {"write coils", {1, 0x0F, 0, 0, 0, 1, 1, 1}},
        {"report server id", {1, 0x11}},
        {"diagnostics", {1, 0x08, 0, 0, 0, 0}},
    };
    for (const auto& c : kLacking) {
        const auto reply = master->raw(c.request);
        ASSERT_TRUE(reply) << c.what << ": no reply";
        EXPECT_EQ(*reply,
                  (std::vector<std::uint8_t>{static_cast<std::uint8_t>(c.request[1] | 0x80), 0x01}))
            << c.what;
    }
    // The meter still answers afterwards.
    EXPECT_TRUE(master->read(0, 41)) << modbus_strerror(errno);
}

INSTANTIATE_TEST_SUITE_P(Lines, Protocol, ::testing::Values(Line::Rtu, Line::Tcp), line_name);

}  // namespace
}  // namespace simtest
