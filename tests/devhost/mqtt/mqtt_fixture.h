// A broker of the test's own, a bridge in the test process that publishes
// to it, and, where a test needs meters, a controller polling libmodbus
// servers of the test process with the bridge attached before it starts.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <json/writer.h>

#include "devhost/serve/controller.h"
#include "devhost/mqtt/mqtt_bridge.h"
#include "devhost/serve/service_loop.h"
#include "tests/support/capture_stdout.h"
#include "tests/support/modbus_test_server.h"
#include "tests/support/mosquitto_broker.h"
#include "tests/support/mqtt_probe.h"
#include "tests/support/temp_work_dir.h"
#include "tests/support/eventually.h"

// Starts a private broker for each test and leaves the rest to the test, which calls either
// start_bridge, to publish reports it writes itself, or start_controller, to publish what polled
// devices report. Both paths meet in the one event log: the bridge is attached to it, and report()
// or the controller feeds it. Settings such as bridge_port and outbox_name are read when the
// configuration text is built, so a test changes them before the start call. Teardown takes the
// bridge down before the controller.
class MqttFixture : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip here also keeps the test body from running, so a test can rely on broker being
        // set. TearDown still runs, which is one reason it checks bridge for null.
        if (!MosquittoBroker::installed()) {
            GTEST_SKIP() << "Debian's mosquitto is not installed (" << MosquittoBroker::kProgram
                         << "); scripts/install-deps.sh installs it";
        }
        broker = std::make_unique<MosquittoBroker>(work.path() / "broker", broker_conf());
    }
    void TearDown() override {
        // The bridge's control callback dereferences controller, so the bridge is stopped and
        // destroyed while the controller still exists.
        if (bridge) bridge->stop(std::chrono::milliseconds(500));
        bridge.reset();
        controller.reset();
    }

    // More lines for the broker's configuration.
    virtual std::string broker_conf() const { return ""; }

    // The "mqtt" member's JSON text; `extra` adds members.
    std::string mqtt_json(const std::string& extra = "") const {
        // The extra text is pasted in right after the last member, so it has to begin with a
        // comma, as in , "name": 1. The port is taken from the broker unless bridge_port is set,
        // so this works only once SetUp has made the broker.
        return R"({"host": "127.0.0.1", "port": )" +
               std::to_string(bridge_port != 0 ? bridge_port : broker->port()) +
               R"(, "client_id": "devhost-test", "topic_prefix": "test", "outbox": ")" +
               outbox_name + R"(", "health_seconds": 3600)" + extra + "}";
    }

    devhost::MqttConfig mqtt_config(const std::string& extra = "") const {
        Json::Value root;
        // The text is wrapped in an object under "mqtt" because the parser is handed the whole
        // configuration root, the same shape start_controller builds.
        std::istringstream in(R"({"mqtt": )" + mqtt_json(extra) + "}");
        std::string errors;
        EXPECT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), in, &root, &errors)) << errors;
        return *devhost::parse_mqtt_config(root, (work.path() / "controller.json").string(),
                                           work.path().string());
    }

    // A bridge on `events` alone; control requests are refused.
    void start_bridge(const std::string& extra = "") {
        service_loop.start();
        bridge = std::make_unique<devhost::MqttBridge>(
            service_loop.context(), mqtt_config(extra),
            [](std::uint32_t, int, std::vector<unsigned char>, int) {
                // The promise is fulfilled before its future is returned, so whoever waits on it
                // gets the refusal at once; the shared state outlives the local promise.
                std::promise<devhost::ControlReply> p;
                devhost::ControlReply r;
                r.result = -1;
                r.error = "no controller in this test";
                p.set_value(r);
                return p.get_future();
            },
            [this](const std::string& line) { add_log(line); });
        bridge->attach(events);
        bridge->start();
    }

    // A controller for `devices` (a JSON array) with a bridge attached.
    void start_controller(const std::string& devices, const std::string& mqtt_extra = "") {
        // The devices text is inserted as it stands, so the brackets of the array are the caller's
        // to supply, even around a single tcp_device().
        config = devhost::parse_controller_config(
            R"({"mqtt": )" + mqtt_json(mqtt_extra) + R"(, "devices": )" + devices + "}",
            (work.path() / "controller.json").string(), YD2010_PLUGIN_DIR);
        controller = std::make_unique<devhost::Controller>(config, events);
        controller->set_up(problems);
        service_loop.start();
        bridge = std::make_unique<devhost::MqttBridge>(
            service_loop.context(), *config.mqtt,
            [this](std::uint32_t id, int code, std::vector<unsigned char> payload, int out_len) {
                return controller->control(id, code, std::move(payload), out_len);
            },
            [this](const std::string& line) { add_log(line); });
        // The bridge is attached and started before the controller, so the reports of the very
        // first poll already find it on the event log.
        bridge->attach(events);
        bridge->start();
        controller->start();
    }

    // One element for the devices array, polling every 20 ms so that tests see several cycles
    // quickly. Both app and extra are raw JSON: app is the whole value of appSetting, while extra
    // lands inside settings after it and so has to begin with a comma.
    static std::string tcp_device(int data_id, int port,
                                  const std::string& app = R"({"b_mode": 2})",
                                  const std::string& extra = "") {
        return R"({"type": "yd2010", "data_id": )" + std::to_string(data_id) +
               R"(, "interval_ms": 20, "settings": {"tcp": "127.0.0.1:)" + std::to_string(port) +
               R"(", "timeout_ms": 200, "appSetting": )" + app + extra + "}}";
    }

    // Counts from the running host, so it needs start_controller first; device is the position in
    // the devices array, not the data id, and at() throws when it is out of range.
    std::uint64_t cycles(std::size_t device = 0) const {
        return controller->devices().at(device)->host->status().cycles;
    }

    // Waits until `done`; false when it never came.
    static bool eventually(const std::function<bool()>& done,
                           std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        // The leading :: is needed: without it the name would find this member again and recurse.
        return ::eventually(done, limit);
    }

    // Handed to the bridge as its log callback, which may run off the test's thread, hence the
    // lock here and in log(), which returns a copy.
    void add_log(const std::string& line) {
        std::lock_guard<std::mutex> lock(log_mutex);
        log_lines.push_back(line);
    }
    std::string log() {
        std::lock_guard<std::mutex> lock(log_mutex);
        std::string all;
        for (const auto& l : log_lines) all += l + "\n";
        return all;
    }

    // A report as a device hands it in, numbered for the order.
    void report(std::uint32_t data_id, int n) {
        // The signal id is the same each time and only the value differs, so report_values() can
        // read the order back as plain numbers.
        Json::Value e;
        e["signal_id"] = "012645671901";
        e["value"] = n;
        events.write(data_id, "CheckAOReport", e);
    }
    // Keeps the order of the messages given and compares topics exactly, so a wildcard matches
    // nothing; duplicates stay in the result.
    static std::vector<int> report_values(const MqttProbe::Messages& ms, const std::string& topic) {
        std::vector<int> out;
        for (const auto& m : ms) {
            if (m.topic == topic) out.push_back(m.json()["value"].asInt());
        }
        return out;
    }

    int bridge_port = 0;  // 0: the broker's first listener
    std::string outbox_name = "outbox.sqlite";
    // Members are destroyed in reverse order, so the directory declared here outlasts the broker
    // that works inside it, and the event log below outlasts the controller and bridge that use
    // it.
    TempWorkDir work;
    CaptureStdout plugin_lines;
    std::unique_ptr<MosquittoBroker> broker;
    devhost::EventLog events;
    std::mutex log_mutex;
    std::vector<std::string> log_lines;
    std::ostringstream problems;
    devhost::ControllerConfig config;
    // The program's service loop: it outlives the bridge that waits on it.
    devhost::ServiceLoop service_loop;
    std::unique_ptr<devhost::Controller> controller;
    std::unique_ptr<devhost::MqttBridge> bridge;
};
