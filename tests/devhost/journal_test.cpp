// devhost as its unit runs it, its events on standard output into the
// journal: at --events-level changes a steady meter writes nothing, and
// what changes is told once.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <json/reader.h>

#include "tests/devhost/devhost_process.h"
#include "tests/support/child_process.h"
#include "tests/support/eventually.h"
#include "tests/support/modbus_test_server.h"
#include "tests/support/temp_work_dir.h"

namespace {

using namespace std::chrono_literals;

struct Journal {
    std::string path;

    std::string text() const { return ChildProcess::read(path); }
    std::vector<Json::Value> lines() const {
        std::vector<Json::Value> out;
        std::istringstream in(text());
        for (std::string line; std::getline(in, line);) {
            Json::Value e;
            std::istringstream l(line);
            std::string errors;
            if (Json::parseFromStream(Json::CharReaderBuilder(), l, &e, &errors)) {
                out.push_back(e);
            } else {
                ADD_FAILURE() << "not a JSON line: " << line;
            }
        }
        return out;
    }
    // The lines of `event` whose `member` is `value`.
    int count(const char* event, const char* member, const char* value) const {
        int n = 0;
        for (const Json::Value& e : lines())
            n += e["event"] == event && e[member].asString() == value;
        return n;
    }
};

// A meter steady for a while, then an alarm cleared, an operator's write,
// a failure and its recovery: one line for each change, none for a cycle.
TEST(Journal, AtChangesASteadyCycleWritesNothingAndEachChangeOneLine) {
    TempWorkDir work;
    ModbusTestServer server(ModbusTestServer::Transport::Tcp);
    server.set_register(1, 0, 24500);  // 245 V: above its limit from the start
    work.write("controller.json", R"({"control_socket": "ctl.sock", "devices": [
        {"type": "yd2010", "data_id": 12, "interval_ms": 20, "settings": {
         "tcp": "127.0.0.1:)" + std::to_string(server.port()) +
                                      R"(", "timeout_ms": 200, "appSetting": {"b_mode": 5},
         "thresholdSetting": {"a": {"ID": "0418", "SignalName": "A相电压", "UpValue": 240,
                                    "UpReconverValue": 235, "UpAlarmLevel": 2}}}}]})");
    const std::string config = (work.path() / "controller.json").string();
    const Journal journal{(work.path() / "journal.txt").string()};
    ChildProcess devhost(
        devhost_argv({"run", config, "--events", "-", "--events-level", "changes"}), journal.path,
        (work.path() / "devhost.err").string());
    const auto seen = [&](const char* event, const char* member, const char* value, int times) {
        return eventually([&] { return journal.count(event, member, value) >= times; }, 10s);
    };

    ASSERT_TRUE(seen("alarm", "state", "raised", 1)) << journal.text() << devhost.err();
    ASSERT_TRUE(seen("health", "state", "ok", 1)) << journal.text();
    // Some 30 cycles of a steady meter with its alarm standing.
    const auto steady = journal.text().size();
    std::this_thread::sleep_for(600ms);
    EXPECT_EQ(journal.text().size(), steady) << journal.text();

    server.set_register(1, 0, 23000);
    EXPECT_TRUE(seen("alarm", "state", "cleared", 1)) << journal.text();
    const DevhostRun write =
        run_devhost(work, {"ctl", (work.path() / "ctl.sock").string(), "12", "206", "10", "600"});
    EXPECT_EQ(write.status, 0) << write.err;
    EXPECT_TRUE(seen("control", "code", "206", 1)) << journal.text();

    server.reply_unit = 9;  // another meter's replies: every cycle fails
    EXPECT_TRUE(seen("health", "state", "failing", 1)) << journal.text();
    std::this_thread::sleep_for(500ms);
    server.reply_unit = 0;
    EXPECT_TRUE(seen("health", "state", "ok", 2)) << journal.text();

    devhost.signal(SIGTERM);
    ASSERT_EQ(devhost.wait(), 0) << devhost.err();
    std::map<std::string, int> events;
    for (const Json::Value& e : journal.lines()) ++events[e["event"].asString()];
    EXPECT_EQ(events, (std::map<std::string, int>{{"alarm", 2},
                                                  {"control", 1},
                                                  {"health", 3},
                                                  {"hint", 1},  // the first failure of its kind
                                                  {"started", 1},
                                                  {"stopped", 1}}))
        << journal.text();
    for (const Json::Value& e : journal.lines()) {
        if (e["event"] == "health" && e["state"] == "failing") {
            EXPECT_NE(e["last_error"].asString(), "") << "the failing line says why";
        }
    }
}

// The level is refused when it is no level or there is no event log.
TEST(Journal, TheLevelIsOneOfTwoAndGoesWithEvents) {
    TempWorkDir work;
    work.write("controller.json", R"({"devices": [{"type": "yd2010", "data_id": 1,
        "settings": {"tcp": "127.0.0.1:1"}}]})");
    const std::string config = (work.path() / "controller.json").string();
    const struct {
        std::vector<std::string> args;
        const char* error;
    } cases[] = {
        {{"run", config, "--events", "-", "--events-level", "some"},
         "--events-level takes all or changes, not \"some\""},
        {{"run", config, "--events-level", "changes"}, "--events-level goes with --events"},
    };
    for (const auto& c : cases) {
        const DevhostRun r = run_devhost(work, c.args);
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err;
    }
}

}  // namespace
