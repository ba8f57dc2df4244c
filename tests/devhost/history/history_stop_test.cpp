// devhost stopped by a signal or at the end of --cycles, with a commit
// interval longer than the run: every cycle it completed is in the history
// all the same, and the stop does not wait the interval out.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <json/reader.h>

#include "tests/devhost/devhost_process.h"
#include "tests/devhost/serve/meters.h"
#include "tests/support/event_file.h"
#include "tests/support/history_records.h"
#include "tests/support/modbus_test_server.h"

namespace {

using namespace std::chrono_literals;

// The records of the SaveDeviceHistory events, in hex, oldest first.
std::vector<std::string> saved_records(const std::string& events_path) {
    std::vector<std::string> out;
    for (const Json::Value& e : events_in_file(events_path)) {
        if (e["event"] == "SaveDeviceHistory") out.push_back(e["record"].asString());
    }
    return out;
}

// One way to end the run. With a signal, cycles is null and must not reach the argument list; with
// signal 0, cycles is passed on.
struct Stop {
    const char* name;
    int signal;          // 0: --cycles ends the run
    const char* cycles;  // for --cycles
};

void PrintTo(const Stop& s, std::ostream* os) { *os << s.name; }

class HistoryAtStop : public ::testing::TestWithParam<Stop> {};

TEST_P(HistoryAtStop, HoldsEveryCompletedCycle) {
    const Stop& stop = GetParam();
    TempWorkDir work;
    ModbusTestServer server(ModbusTestServer::Transport::Tcp);
    load_meter(server, 1, 22012);
    const std::string db = work.path().string() + "/history.db";
    work.write("controller.json", R"({"plugin_dir": ")" YD2010_PLUGIN_DIR
                                  R"(", "history": "history.db",
                   "history_commit_ms": 10000,
                   "devices": [)" + tcp_meter(7, server.port()) +
                                      "]}");
    const std::string base = devhost_output_base(work);
    const std::string events = base + ".events";
    std::vector<std::string> args = {"run", work.path().string() + "/controller.json", "--events",
                                     events};
    if (stop.signal == 0) args.insert(args.end(), {"--cycles", stop.cycles});
    // Taken before the process starts, so the limit checked below covers start-up, cycles and stop
    // together.
    const auto start = std::chrono::steady_clock::now();
    ChildProcess devhost(devhost_argv(args), base + ".out", base + ".err");

    // Waits for five saved records before the signal, so that the stop has something to commit. A
    // run with --cycles ends by itself and skips this.
    if (stop.signal != 0) {
        const auto end = std::chrono::steady_clock::now() + 30s;
        while (saved_records(events).size() < 5 && std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(20ms);
        }
        ASSERT_GE(saved_records(events).size(), 5u) << devhost.err();
        // No row is in the file although five records were saved, so the rows found later were
        // committed because of the stop.
        EXPECT_EQ(SqliteFile(db).number("SELECT count(*) FROM history"), 0)
            << "committed before its interval: this run shows nothing";
        devhost.signal(stop.signal);
    }
    // Exit status 0 is asked of the signal runs too: the process has to handle the signal and
    // finish, not die of it.
    ASSERT_EQ(devhost.wait(30s), 0) << devhost.err();
    // 8 seconds is less than the 10 second commit interval, so a stop that sat the interval out
    // would go over it.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 8s) << "the stop waited for the interval";

    const auto saved = saved_records(events);
    // More cycles may complete between the fifth record and the signal, so only the --cycles run
    // has a fixed count.
    if (stop.signal == 0) {
        EXPECT_EQ(saved.size(), 5u);
    }
    ASSERT_FALSE(saved.empty());
    SqliteFile file(db);
    EXPECT_EQ(file.column("SELECT lower(hex(record)) FROM history WHERE data_id = 7 ORDER BY seq"),
              saved);
    // The rows were just found to match the saved records one for one, so a highest number equal
    // to their count fits numbering from 1 with no gap: five records end at 5.
    EXPECT_EQ(file.number("SELECT max(seq) FROM history"), static_cast<std::int64_t>(saved.size()));
    EXPECT_EQ(devhost.err(), "");
}

INSTANTIATE_TEST_SUITE_P(Stops, HistoryAtStop,
                         ::testing::Values(Stop{"sigterm", SIGTERM, nullptr},
                                           Stop{"sigint", SIGINT, nullptr}, Stop{"cycles", 0, "5"}),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
