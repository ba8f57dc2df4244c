// devhost check --probe as an operator runs it at commissioning: a meter on
// a pseudo-terminal, polled once, and what it answered or why it did not.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/sim_process.h"
#include "tests/support/target_command.h"
#include "tests/support/temp_work_dir.h"

namespace {

using namespace std::chrono_literals;

// A device on the simulator's line at `slave`, with a short timeout so that
// a silent address is given up on quickly.
std::string device(const std::string& pty, int data_id, int slave) {
    // The address on the line and the data id are set apart: in the two-device case below, data id
    // 2 polls address 7, so a message naming the wrong one of the two numbers is caught.
    return R"({"type": "yd2010", "data_id": )" + std::to_string(data_id) +
           R"(, "settings": {"port": ")" + pty + R"(", "slave": )" + std::to_string(slave) +
           R"(, "timeout_ms": 100, "appSetting": {"b_mode": 2}}})";
}

// Each case runs devhost as a process of its own against a simulator started with the case's
// flags, then compares the exit status and looks for text fragments on both streams.
TEST(CheckProbe, PrintsEachDevicesValuesOrItsErrorWithAHint) {
    const struct {
        const char* name;
        std::vector<std::string> sim;
        std::vector<int> slaves;  // a device each
        int status;
        std::vector<std::string> out;
        std::vector<std::string> err;
    } cases[] = {
        {"answered",
         {"--voltage", "230", "--no-noise"},
         {1},
         0,
         {"probe: devices[0] (data id 1) on ", " answered: A相电压 230 V, B相电压 2"},
         {}},
        {"one of two at an address nobody has",
         {},
         {1, 7},
         1,
         {"probe: devices[0] (data id 1) on "},
         {": probe: devices[1] (data id 2) on ", " did not answer: ", "timed out",
          "hint: no answer from address 7 at 9600 8N1: check the address, the rate"}},
        {"registers the meter does not have",
         {"--fault", "exception:2"},
         {1},
         1,
         {},
         {"did not answer: ", "(exception 02)", "hint: ", "register map"}},
        {"garbled replies",
         {"--fault", "crc"},
         {1},
         1,
         {},
         {"hint: garbled replies from address 1 at 9600 8N1"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempWorkDir work;
        // Started before the configuration is written, because the path of its pseudo-terminal
        // goes into each device's settings.
        simtest::SimProcess sim(c.sim);
        std::string devices;
        for (std::size_t i = 0; i < c.slaves.size(); ++i) {
            // Data ids count from 1 by position, so slaves {1, 7} become data id 1 at address 1
            // and data id 2 at address 7.
            devices +=
                (i == 0 ? "" : ", ") + device(sim.pty(), static_cast<int>(i) + 1, c.slaves[i]);
        }
        work.write("controller.json", R"({"devices": [)" + devices + "]}");
        std::vector<std::string> argv = target_command(DEVHOST_PATH);
        argv.insert(argv.end(), {"check", (work.path() / "controller.json").string(), "--probe"});
        ChildProcess p(argv, (work.path() / "out.txt").string(),
                       (work.path() / "err.txt").string());
        // One silent device is enough for status 1, even when the other one answered.
        EXPECT_EQ(p.wait(10s), c.status) << p.err();
        // The fragments are searched for separately since text that changes from run to run, such
        // as the terminal's path, stands between them. Their order is not checked, and an empty
        // list checks nothing.
        for (const std::string& text : c.out)
            EXPECT_NE(p.out().find(text), std::string::npos) << p.out();
        for (const std::string& text : c.err)
            EXPECT_NE(p.err().find(text), std::string::npos) << p.err();
    }
}

}  // namespace
