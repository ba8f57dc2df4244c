// What devhost scan makes of its command line, and how it judges what an
// address gave.
#include <gtest/gtest.h>

#include "devhost/serve/scan_plan.h"
#include "devhost/serve/scan_probe.h"

namespace {

using devhost::make_scan_plan;
using devhost::ScanArgs;

// Turns option strings into a plan and checks what the plan would try and how long that could
// take. Empty strings stand for options not given, so the first plan is all defaults, while the
// TCP plan sets its own address range and timeout.
TEST(ScanPlan, DefaultsTryEveryUsualLineAndAddress) {
    std::string error;
    const auto plan = make_scan_plan({"/dev/ttyUSB0", "", "", "", "", ""}, error);
    ASSERT_TRUE(plan) << error;
    EXPECT_EQ(plan->bauds, (std::vector<int>{9600, 19200, 4800, 2400, 38400, 115200}));
    EXPECT_EQ(plan->parities, (std::vector<char>{'N', 'E', 'O'}));
    // Six rates times three parities make 18 line settings, each tried at 247 addresses.
    EXPECT_EQ(plan->attempts(), 18 * 247);
    // Each silent address on a serial line: its timeout and the wire time
    // of a 41-register read with parity, then the drain.
    auto slow = *plan;
    slow.bauds = {9600, 2400};
    slow.parities = {'E'};
    slow.longest_read = 41;
    // A 41-register Modbus RTU read is 8 bytes out and 87 back. At 11 bits a byte with parity that
    // is 1045 bits: 108.9 ms at 9600 and 435.4 ms at 2400, both rounded up and added to the 200 ms
    // timeout.
    EXPECT_EQ(slow.wait_ms(9600), 200 + 109);
    EXPECT_EQ(slow.wait_ms(2400), 200 + 436);
    // The doubling is the drain, which may last as long as the wait itself.
    EXPECT_EQ(slow.worst_case_ms(), 247L * (309 + 636) * 2);

    const auto tcp = make_scan_plan({"", "gw:4001", "", "", "10-12", "100"}, error);
    ASSERT_TRUE(tcp) << error;
    EXPECT_EQ(tcp->tcp_host, "gw");
    EXPECT_EQ(tcp->tcp_port, 4001);
    EXPECT_EQ(tcp->attempts(), 3);
    // Three addresses at 100 ms each: over TCP neither wire time nor a drain is added.
    EXPECT_EQ(tcp->worst_case_ms(), 300);
}

TEST(ScanPlan, ABadOptionIsNamedWithWhatItTakes) {
    // The strings follow the order of the options: port, tcp, baud, parity, addresses, timeout.
    const struct {
        ScanArgs args;
        const char* error;
    } cases[] = {
        {{"", "", "", "", "", ""}, "give one of --port DEVICE"},
        {{"/dev/x", "h:1", "", "", "", ""}, "give one of --port DEVICE"},
        {{"", "host", "", "", "", ""}, "--tcp: expected HOST:PORT"},
        {{"", ":502", "", "", "", ""}, "--tcp: expected HOST:PORT"},
        {{"", "h:70000", "", "", "", ""}, "--tcp: expected HOST:PORT"},
        {{"", "h:1", "9600", "", "", ""}, "--baud: only for --port"},
        {{"", "h:1", "", "E", "", ""}, "--parity: only for --port"},
        {{"/dev/x", "", "9600,", "", "", ""},
         "--baud: expected rates from 50 to 4000000, "
         "comma-separated, got \"\" in \"9600,\""},
        {{"/dev/x", "", "9600,fast", "", "", ""}, "got \"fast\" in \"9600,fast\""},
        {{"/dev/x", "", "", "N,X", "", ""}, "--parity: expected N, E or O, comma-separated"},
        {{"/dev/x", "", "", "", "0-3", ""}, "--addresses: expected FROM-TO"},
        {{"/dev/x", "", "", "", "5-4", ""}, "--addresses: expected FROM-TO"},
        {{"/dev/x", "", "", "", "1-248", ""}, "--addresses: expected FROM-TO"},
        {{"/dev/x", "", "", "", "", "5"}, "--timeout-ms: expected a whole number from 10"},
    };
    for (const auto& c : cases) {
        std::string error;
        EXPECT_FALSE(make_scan_plan(c.args, error));
        // Only a part of each message is looked for, so its wording may go on beyond the text
        // given here.
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
    }
}

TEST(ScanProbe, EveryCheckMustHoldAndTheFirstOutOfRangeIsTold) {
    // One read of two registers from 0, then checks giving name, register, scale, lowest and
    // highest value. With the scale 0.01, raw 60001 becomes 600.01, one step past the limit of
    // 600.
    const devhost::ScanProbe probe{{{0, 2}}, {{"volts", 0, 0.01, 0, 600}, {"hertz", 1, 1, 40, 70}}};
    const struct {
        std::map<int, std::uint16_t> words;
        bool plausible;
        const char* text;
    } cases[] = {
        {{{0, 23000}, {1, 50}}, true, "volts 230, hertz 50"},
        {{{0, 60001}, {1, 50}}, false, "volts (register 0) is 600.01, expected 0 to 600"},
        {{{0, 23000}, {1, 39}}, false, "hertz (register 1) is 39, expected 40 to 70"},
        {{{0, 23000}}, false, "hertz (register 1) was not read"},
    };
    // A register absent from the words fails its check instead of counting as zero.
    for (const auto& c : cases) {
        const devhost::ScanVerdict v = devhost::judge_scan(probe, c.words);
        EXPECT_EQ(v.plausible, c.plausible) << c.text;
        EXPECT_EQ(v.text, c.text);
    }
}

}  // namespace
