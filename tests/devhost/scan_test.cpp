// devhost scan as an operator runs it: meters on a pseudo-terminal or behind
// an RTU-over-TCP converter, found by rate, parity and address, and told
// from a device that answers with values no meter of the type gives.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/eventually.h"
#include "tests/support/sim_process.h"
#include "tests/support/target_command.h"
#include "tests/support/temp_work_dir.h"

namespace {

using namespace std::chrono_literals;

class Scan : public ::testing::Test {
protected:
    std::string path(const std::string& name) const { return (work.path() / name).string(); }

    // devhost scan to its end: its status, with its output in out.txt and err.txt.
    int scan(const std::vector<std::string>& args) {
        std::vector<std::string> argv = target_command(DEVHOST_PATH);
        argv.emplace_back("scan");
        argv.insert(argv.end(), args.begin(), args.end());
        ChildProcess devhost(argv, path("out.txt"), path("err.txt"));
        return devhost.wait(20s);
    }
    std::string out() const { return ChildProcess::read(path("out.txt")); }
    std::string err() const { return ChildProcess::read(path("err.txt")); }

    TempWorkDir work;
};

// The meter keeps to its own rate: at another the line stays silent, and
// the scan reports it once, where it answered. (A pseudo-terminal keeps no
// parity, so the one parity tried is the one reported.)
TEST_F(Scan, FindsAMeterAtItsRateAndAddress) {
    simtest::SimProcess sim({"--slave", "3", "--baud", "19200", "--parity", "E"});
    ASSERT_EQ(scan({"--port", sim.pty(), "--baud", "9600,19200", "--parity", "E", "--addresses",
                    "3-4", "--timeout-ms", "100"}),
              0)
        << err();
    // At 9600 baud 2 x (100 + 109) ms an address, at 19200 2 x (100 + 55).
    EXPECT_NE(err().find("4 tries (2 line settings, addresses 3-4), at most 2 s"),
              std::string::npos)
        << err();
    EXPECT_NE(out().find("address 3 on " + sim.pty() + " at 19200 8E1: yd2010 (phase A voltage 2"),
              std::string::npos)
        << out();
    EXPECT_NE(out().find(R"({"type": "yd2010", "data_id": 1, "settings": {"port": ")" + sim.pty() +
                         R"(", "baud": 19200, "parity": "E", "slave": 3}})"),
              std::string::npos)
        << out();
    EXPECT_EQ(out().find("address 4"), std::string::npos) << out();
}

// Several meters on one bus behind a converter, and a device at another
// address whose frequency no mains has: the meters are listed, the device
// is told as what it is not.
TEST_F(Scan, ListsTheMetersOnABusBehindAConverter) {
    std::vector<std::unique_ptr<simtest::SimProcess>> bus;
    std::vector<std::string> argv = {"/usr/bin/python3", RTU_BUS, path("port.txt")};
    for (const auto& extra : std::vector<std::vector<std::string>>{
             {"--slave", "2"},
             {"--slave", "4", "--voltage", "110", "--no-noise"},
             {"--slave", "5", "--frequency", "0", "--no-noise"}}) {
        std::vector<std::string> args = {"--rtu-tcp", "0"};
        args.insert(args.end(), extra.begin(), extra.end());
        bus.push_back(std::make_unique<simtest::SimProcess>(args));
        argv.push_back(std::to_string(bus.back()->port()));
    }
    ChildProcess converter(argv, path("bus.out"), path("bus.err"));
    std::string port;
    ASSERT_TRUE(eventually([&] { return !(port = ChildProcess::read(path("port.txt"))).empty(); },
                           10s, 10ms))
        << ChildProcess::read(path("bus.err"));

    ASSERT_EQ(scan({"--tcp", "127.0.0.1:" + port, "--addresses", "1-6", "--timeout-ms", "50"}), 0)
        << err();
    const std::string line = "127.0.0.1:" + port + " (RTU over TCP): yd2010";
    EXPECT_NE(out().find("address 2 on " + line), std::string::npos) << out();
    EXPECT_NE(out().find("address 4 on " + line + " (phase A voltage 110, "), std::string::npos)
        << out();
    EXPECT_EQ(out().find("address 5"), std::string::npos) << out();
    EXPECT_NE(err().find("address 5 answers, but not as a yd2010: frequency (register 27) is 0, "
                         "expected 40 to 70"),
              std::string::npos)
        << err();
    EXPECT_NE(out().find(R"({"type": "yd2010", "data_id": 2, "settings": {"rtu_tcp": "127.0.0.1:)" +
                         port + R"(", "slave": 4}})"),
              std::string::npos)
        << out();
}

// Nothing answering is not a success: a script that scans can tell.
TEST_F(Scan, FailsWhenNoMeterAnswers) {
    simtest::SimProcess sim({"--slave", "9"});
    EXPECT_EQ(scan({"--port", sim.pty(), "--baud", "9600", "--parity", "N", "--addresses", "1-2",
                    "--timeout-ms", "30"}),
              1);
    EXPECT_NE(err().find("no meter answered"), std::string::npos) << err();
    EXPECT_EQ(out(), "");
}

// A line that is not there is told at once, naming it, rather than after
// every address has gone unanswered.
TEST_F(Scan, ALineThatIsNotThereIsToldAtOnce) {
    const struct {
        std::vector<std::string> args;
        const char* told;
    } cases[] = {
        {{"--port", path("no-tty"), "--baud", "9600", "--parity", "N"}, "no-tty"},
        {{"--tcp", "127.0.0.1:1"}, "127.0.0.1:1 (RTU over TCP): "},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--addresses", "1-247", "--timeout-ms", "100"});
        const auto t0 = std::chrono::steady_clock::now();
        EXPECT_EQ(scan(args), 2) << err();
        EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);
        EXPECT_NE(err().find(c.told), std::string::npos) << err();
        EXPECT_EQ(out(), "");
    }
}

}  // namespace
