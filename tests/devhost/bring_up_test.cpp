// devhost's own hints while a meter is brought up, as an operator meets
// them: devhost run on a simulated meter's pseudo-terminal, one device at
// the meter's address with faults, one at an address nothing answers.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <clocale>
#include <map>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/event_file.h"
#include "tests/support/eventually.h"
#include "tests/support/pty_output.h"
#include "tests/support/screen_replay.h"
#include "tests/support/sim_process.h"
#include "tests/support/target_command.h"
#include "tests/support/temp_work_dir.h"

namespace {

using namespace std::chrono_literals;

class BringUp : public ::testing::Test {
protected:
    std::string path(const std::string& name) const { return (work.path() / name).string(); }

    // Data id 1 at the meter's address 1, data id 7 at address 7.
    void write_config(const std::string& pty) {
        std::string devices;
        for (int address : {1, 7}) {
            devices += std::string(devices.empty() ? "" : ",") +
                       R"({"type": "yd2010", "data_id": )" + std::to_string(address) +
                       R"(, "interval_ms": 20, "settings": {"port": ")" + pty + R"(", "slave": )" +
                       std::to_string(address) +
                       R"(, "timeout_ms": 50, "appSetting": {"b_mode": 2}}})";
        }
        work.write("controller.json", R"({"devices": [)" + devices + "]}");
    }

    std::vector<std::string> devhost(const std::vector<std::string>& args) const {
        std::vector<std::string> argv = target_command(DEVHOST_PATH);
        argv.emplace_back("run");
        argv.push_back(path("controller.json"));
        argv.insert(argv.end(), args.begin(), args.end());
        return argv;
    }

    TempWorkDir work;
};

using Counts = std::map<std::string, int>;  // "data id/kind" -> events

Counts count_of(const std::vector<Json::Value>& events, const char* event) {
    Counts n;
    for (const Json::Value& e : events) {
        if (e["event"] == event) ++n[e["data_id"].asString() + "/" + e["kind"].asString()];
    }
    return n;
}

// The meter's replies are garbled for three cycles, then it refuses every
// read with exception 02; nothing answers at address 7. Each device is
// told once of each kind it met, however many cycles fail so, at the
// service's level of events as at every event's.
TEST_F(BringUp, EachDeviceIsHintedOnceForEachKindOfFailure) {
    const struct {
        const char* level;
        // When enough has failed to tell one hint from a hint a cycle.
        bool (*enough)(const std::vector<Json::Value>&);
    } cases[] = {
        {"all",
         [](const std::vector<Json::Value>& events) {
             const Counts errors = count_of(events, "on_error");
             return errors.count("1/exception") > 0 && errors.at("1/exception") >= 3 &&
                    errors.count("7/timeout") > 0 && errors.at("7/timeout") >= 3;
         }},
        {"changes",
         [](const std::vector<Json::Value>& events) {
             bool failing = false;
             for (const Json::Value& e : events)
                 failing = failing ||
                           (e["event"] == "health" && e["data_id"] == 7 && e["state"] == "failing");
             return failing && count_of(events, "hint").count("1/illegal_address") > 0;
         }},
    };
    const Counts once = {{"1/bad_frame", 1}, {"1/illegal_address", 1}, {"7/no_answer", 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.level);
        // Its faults counted from its first cycle.
        simtest::SimProcess sim({"--fault", "crc@1-3", "--fault", "exception:2@4-"});
        write_config(sim.pty());
        const std::string events = path(std::string("events-") + c.level + ".jsonl");
        ChildProcess p(devhost({"--events", events, "--events-level", c.level}), path("out.txt"),
                       path("err.txt"));
        EXPECT_TRUE(eventually([&] { return c.enough(events_in_file(events)); }, 10s, 20ms))
            << ChildProcess::read(events);
        p.signal(SIGTERM);
        ASSERT_EQ(p.wait(), 0) << p.err();
        const std::vector<Json::Value> all = events_in_file(events);
        EXPECT_EQ(count_of(all, "hint"), once) << ChildProcess::read(events);
        // The guide the hint points to goes by what devhost printed.
        const std::string guide = ChildProcess::read(YD_SOURCE_DIR "/docs/bring-up.md");
        for (const Json::Value& e : all) {
            if (e["event"] != "hint") continue;
            const std::string error = e["error"].asString();
            const std::string why = error.substr(error.rfind(": ") + 2);
            EXPECT_NE(guide.find("### `" + why + "`"), std::string::npos) << why;
            EXPECT_NE(guide.find("(hint `" + e["kind"].asString()), std::string::npos) << e;
        }
        for (const Json::Value& e : all) {
            if (e["event"] != "hint" || e["data_id"] != 7) continue;
            EXPECT_EQ(e["text"].asString(),
                      "no answer from address 7 at 9600 8N1: check the address, the rate, the "
                      "parity and that A and B are not swapped (docs/bring-up.md)");
            EXPECT_NE(e["error"].asString().find("Connection timed out"), std::string::npos) << e;
        }
    }
}

// On the terminal the hint stands under the silent device, in lines of the
// screen's width, whole.
TEST_F(BringUp, TheLiveViewShowsTheHintUnderTheDevice) {
    ASSERT_NE(std::setlocale(LC_CTYPE, "C.UTF-8"), nullptr);
    simtest::SimProcess sim(std::vector<std::string>{});
    write_config(sim.pty());
    PtyOutput terminal;
    terminal.set_size(24, 80);
    std::vector<std::string> argv = {"env", "TERM=xterm"};
    for (const std::string& a : devhost({})) argv.push_back(a);
    ChildProcess p(argv, terminal.path(), path("err.txt"));
    const auto shown = [&] {
        ScreenReplay screen(24, 80);
        screen.write(terminal.text());
        return screen.screen().find("  hint: no answer from address 7 at 9600 8N1: check the") !=
                   std::string::npos &&
               screen.screen().find("swapped (docs/bring-up.md)") != std::string::npos;
    };
    EXPECT_TRUE(eventually(shown, 10s, 20ms)) << terminal.text();
    p.signal(SIGTERM);
    EXPECT_EQ(p.wait(), 0) << p.err();
}

}  // namespace
