// devhost serving a device type it was not written for: the test-only tiny
// meter (tiny_meter.cpp), in a plug-in directory of its own with its
// profile beside it. Every part an operator meets reads the profile: the
// view, the events, the history, ctl, MQTT, the page's JSON and /metrics.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include <json/reader.h>
#include <json/writer.h>

#include "tests/devhost/devhost_process.h"
#include "tests/support/child_process.h"
#include "tests/support/eventually.h"
#include "tests/support/http_client.h"
#include "tests/support/modbus_test_server.h"
#include "tests/support/mosquitto_broker.h"
#include "tests/support/mqtt_probe.h"
#include "tests/support/temp_work_dir.h"

namespace {

using namespace std::chrono_literals;

Json::Value parsed(const std::string& text) {
    Json::Value v;
    Json::CharReaderBuilder b;
    std::string errors;
    std::unique_ptr<Json::CharReader> r(b.newCharReader());
    r->parse(text.data(), text.data() + text.size(), &v, &errors);
    return v;
}

class SecondType : public ::testing::Test {
protected:
    std::string path(const std::string& name) const { return (work.path() / name).string(); }

    DevhostRun devhost(const std::vector<std::string>& args) { return run_devhost(work, args); }

    TempWorkDir work;
    ModbusTestServer meter{ModbusTestServer::Transport::Tcp};
    std::unique_ptr<MosquittoBroker> broker;
};

TEST_F(SecondType, EveryPartReadsItsCodesNamesAndUnitsFromItsProfile) {
    if (!MosquittoBroker::installed())
        GTEST_SKIP() << "Debian's mosquitto is not installed (scripts/install-deps.sh)";
    broker = std::make_unique<MosquittoBroker>(work.path() / "broker");
    // 21.5 degrees, 45.5 %, 7 pulses.
    meter.set_registers(1, 0, {215, 455, 7});
    work.write("controller.json", R"({"plugin_dir": ")" TINY_PLUGIN_DIR R"(",
      "history": "history.sqlite", "control_socket": "ctl.sock",
      "http": {"listen": "127.0.0.1:0"},
      "mqtt": {"host": "127.0.0.1", "port": )" +
                                      std::to_string(broker->port()) +
                                      R"(, "client_id": "devhost-tiny", "topic_prefix": "site"},
      "devices": [{"type": "tiny", "data_id": 5, "interval_ms": 50,
        "settings": {"tcp": "127.0.0.1:)" +
                                      std::to_string(meter.port()) + R"("}}]})");
    MqttProbe probe(broker->port(), "site/#");
    ASSERT_TRUE(probe.subscribed());
    const std::string base = devhost_output_base(work);
    ChildProcess run(devhost_argv({"run", path("controller.json"), "--seconds", "60", "--events",
                                   path("events.jsonl")}),
                     base + ".out", base + ".err");
    const std::regex serving("serving on http://[^:]+:([0-9]+)/");
    std::smatch m;
    int port = 0;
    ASSERT_TRUE(eventually(
        [&] {
            const std::string err = run.err();
            return std::regex_search(err, m, serving) && (port = std::stoi(m[1])) > 0;
        },
        20s))
        << run.err();

    // The page's JSON: the profile's units, groups and their titles.
    Json::Value device;
    ASSERT_TRUE(eventually([&] {
        device = parsed(http_get(port, "/api/v1/devices").body)["devices"][0];
        return device["snapshot"]["values"].size() == 4;
    })) << device;
    std::map<std::string, std::string> units, groups;
    for (const Json::Value& v : device["snapshot"]["values"]) {
        units[v["name"].asString()] = v["unit"].asString();
        groups[v["name"].asString()] = v["group"].asString();
    }
    EXPECT_EQ(units["temperature"], "°C");
    EXPECT_EQ(units["humidity"], "%");
    EXPECT_EQ(groups["pulses"], "count");
    EXPECT_EQ(groups["read_at"], "other");
    std::vector<std::string> titles;
    for (const Json::Value& g : device["snapshot"]["groups"])
        titles.push_back(g["title"].asString());
    EXPECT_EQ(titles, (std::vector<std::string>{"climate", "pulses", "other"}));

    // /metrics: the profile's metric names, base units and counter.
    const std::string metrics = http_get(port, "/metrics").body;
    EXPECT_NE(metrics.find("tiny_temperature_celsius{data_id=\"5\"} 21.5\n"), std::string::npos)
        << metrics;
    EXPECT_NE(metrics.find("tiny_humidity_ratio{data_id=\"5\"} 0.455\n"), std::string::npos);
    EXPECT_NE(metrics.find("# TYPE tiny_pulses_total counter\n"), std::string::npos);
    EXPECT_EQ(metrics.find("devhost_meter_value"), std::string::npos) << "every number is named";

    // ctl: the profile's write code takes words and waits on its outcome
    // code; its snapshot code replies as text.
    const DevhostRun write = devhost({"ctl", path("ctl.sock"), "5", "42", "2", "9"});
    EXPECT_EQ(write.status, 0) << write.out << write.err;
    EXPECT_EQ(meter.get_register(1, 2), 9);
    const DevhostRun text = devhost({"ctl", path("ctl.sock"), "5", "41"});
    EXPECT_EQ(text.status, 0) << text.err;
    EXPECT_NE(text.out.find("reply: {\"temperature\":21.5,"), std::string::npos) << text.out;

    // MQTT: the snapshot as the profile's snapshot code gave it.
    ASSERT_TRUE(eventually([&] {
        const auto s = probe.on("site/5/snapshot");
        return !s.empty() && s.back().json()["snapshot"]["pulses"].asInt() == 9;
    })) << run.err();

    run.signal(SIGTERM);
    ASSERT_EQ(run.wait(), 0) << run.err();
    // Events: each cycle's snapshot, fetched with the profile's code.
    EXPECT_NE(ChildProcess::read(path("events.jsonl")).find("\"humidity\":45.5"),
              std::string::npos);

    // History: the stored records decoded by the plug-in, each stamped with
    // its own time in the profile's time member.
    const DevhostRun history = devhost({"history", path("history.sqlite"), "--plugin-dir",
                                        TINY_PLUGIN_DIR, "--format", "jsonl", "--last", "1"});
    ASSERT_EQ(history.status, 0) << history.err;
    const Json::Value line = parsed(history.out);
    EXPECT_EQ(line["snapshot"]["pulses"].asInt(), 9) << history.out;
    EXPECT_EQ(line["snapshot"]["read_at"], line["time"]) << history.out;

    // The view: without an events file, its last frame is written at the stop.
    const DevhostRun view = devhost({"run", path("controller.json"), "--cycles", "2"});
    ASSERT_EQ(view.status, 0) << view.err;
    EXPECT_NE(view.out.find("tiny data id 5"), std::string::npos) << view.out;
    EXPECT_NE(view.out.find("temperature 21.5"), std::string::npos) << view.out;
}

// A profile that says a value is in a group it does not have: run and check
// both stop before polling, naming the file, the member and what was expected.
TEST_F(SecondType, ABrokenProfileStopsTheStartNamingItsFileAndMember) {
    const std::filesystem::path plugins = work.path() / "plugins";
    std::filesystem::create_directories(plugins);
    std::filesystem::copy_file(TINY_PLUGIN_DIR "/tiny.so", plugins / "tiny.so");
    work.write("plugins/tiny.profile.json", R"({"types": ["tiny"], "groups": [],
      "values": {"temperature": {"group": "climate", "metric": "t", "help": "h"}}})");
    work.write("broken.json", R"({"plugin_dir": "plugins", "devices": [{"type": "tiny",
      "data_id": 5, "settings": {"tcp": "127.0.0.1:)" +
                                  std::to_string(meter.port()) + R"("}}]})");
    const std::string said = (plugins / "tiny.profile.json").string() +
                             ": values.temperature.group: must be the key of one of the "
                             "profile's groups";
    for (const auto& args :
         {std::vector<std::string>{"check", path("broken.json")},
          std::vector<std::string>{"run", path("broken.json"), "--seconds", "5"}}) {
        SCOPED_TRACE(args[0]);
        const DevhostRun r = devhost(args);
        EXPECT_EQ(r.status, 2) << r.out << r.err;
        EXPECT_NE(r.err.find(said), std::string::npos) << r.err;
    }
}

}  // namespace
