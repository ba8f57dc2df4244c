// devhost run with a broker, as an operator runs it: the outbox across a
// restart of devhost, what /metrics shows of a broker that went away, a
// broker that wants a password, and settings that stop devhost before it
// polls.
#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/devhost/devhost_process.h"
#include "tests/support/child_process.h"
#include "tests/support/http_client.h"
#include "tests/support/modbus_test_server.h"
#include "tests/support/mosquitto_broker.h"
#include "tests/support/mqtt_probe.h"
#include "tests/support/temp_work_dir.h"
#include "tests/support/eventually.h"

namespace {

// The two strings have no common whole, so a hit in an output tells which of them was written
// there. Neither contains the other.
const char* const kPassword = "Pw-7f3e-never-shown";
const char* const kWrongPassword = "Pw-wrong-also-never-shown";

class DevhostMqtt : public ::testing::Test {
protected:
    // A skip in SetUp keeps gtest from running the test body. It holds for the whole fixture, so
    // the settings test at the end, which starts no broker of its own, is skipped as well.
    void SetUp() override {
        if (!MosquittoBroker::installed()) {
            GTEST_SKIP() << "Debian's mosquitto is not installed (" << MosquittoBroker::kProgram
                         << "); scripts/install-deps.sh installs it";
        }
    }

    std::string path(const std::string& name) const { return (work.path() / name).string(); }

    // Starts `devhost run` on a configuration already written to the work directory, and hands the
    // caller the running process, to be signalled and waited for there. The output files carry the
    // run's number, out1.txt and err1.txt for the first, so a test with two runs can search the
    // output of one without finding the other's.
    std::unique_ptr<ChildProcess> run(const std::string& config,
                                      std::vector<std::string> extra = {}) {
        std::vector<std::string> argv;
        // YD_EMULATOR may be one string or several separated by commas, since it stands in a
        // braced list. What is not empty goes in front of devhost's path and so becomes the
        // program that is started, with devhost as its argument.
        for (const char* e : {YD_EMULATOR}) {
            if (*e != '\0') argv.emplace_back(e);
        }
        argv.push_back(DEVHOST_PATH);
        argv.push_back("run");
        argv.push_back(path(config));
        argv.insert(argv.end(), extra.begin(), extra.end());
        ++runs_;
        return std::make_unique<ChildProcess>(argv, path("out" + std::to_string(runs_) + ".txt"),
                                              path("err" + std::to_string(runs_) + ".txt"));
    }

    // A mode-5 meter: an alarm above 240 V.
    std::string config(int broker_port, int meter_port, const std::string& mqtt_extra = "",
                       const std::string& outbox = "outbox.sqlite") const {
        // `mqtt_extra` lands inside the mqtt object right after the outbox, so it must begin with
        // a comma, as in `, "qos": 5`. The text starts with the opening brace of the whole object,
        // which lets tests insert further top-level settings at index 1.
        return R"({"mqtt": {"host": "127.0.0.1", "port": )" + std::to_string(broker_port) +
               R"(, "client_id": "devhost-cli", "topic_prefix": "site", "outbox": ")" + outbox +
               "\"" + mqtt_extra + R"(},
          "devices": [{"type": "yd2010", "data_id": 12, "interval_ms": 20,
            "settings": {"tcp": "127.0.0.1:)" +
               std::to_string(meter_port) + R"(", "appSetting": {"b_mode": 5},
              "thresholdSetting": {"a": {"ID": "0418", "SignalName": "A相电压",
                "UpValue": 240, "UpReconverValue": 235, "UpAlarmLevel": 2}}}}]})";
    }

    // The leading :: is needed: inside the class this member hides the free function of the same
    // name. The condition is looked at with a step of 20 ms, as long as one polling interval of
    // the configured meter.
    static bool eventually(const std::function<bool()>& done,
                           std::chrono::milliseconds limit = std::chrono::seconds(30)) {
        return ::eventually(done, limit, std::chrono::milliseconds(20));
    }

    // A message without the value reads as 0, because jsoncpp turns a missing member into null and
    // null into 0.0. It therefore can't pass for one of the voltages the tests wait for.
    static double volts(const MqttProbe::Message& m) {
        return m.json()["snapshot"]["A相电压"].asDouble();
    }

    // Belongs to the fixture, so it outlives the brokers, meters and processes that the test
    // bodies hold as locals.
    TempWorkDir work;
    int runs_ = 0;
};

// The first run polls 245 V with the broker down, the second 230 V with it up. The two voltages
// are what tells the runs apart in the probe's messages.
TEST_F(DevhostMqtt, WhatOneRunCouldNotSendTheNextRunSendsFirst) {
    MosquittoBroker broker(work.path() / "broker");
    MqttProbe probe(broker.port(), "site/#", "probe-restart");
    ASSERT_TRUE(probe.subscribed());
    // The broker was up just long enough for the probe to subscribe. It is down before the first
    // run starts, so that run can hand over nothing and all it has to say goes to the outbox.
    broker.stop();

    ModbusTestServer meter(ModbusTestServer::Transport::Tcp);
    meter.set_register(1, 0, 24500);
    work.write("controller.json", config(broker.port(), meter.port()));
    auto first = run("controller.json", {"--cycles", "3", "--events", path("events1.jsonl")});
    // An absent broker is no error for the run: after its three cycles devhost still ends with
    // status 0.
    ASSERT_EQ(first->wait(), 0) << first->err();

    broker.start();
    // Set before the second process starts, so a snapshot of 230 V can only come from that run.
    meter.set_register(1, 0, 23000);
    auto second = run("controller.json", {"--events", path("events2.jsonl")});
    // The result is kept and asserted only after devhost has been stopped and waited for. A
    // failure then shows the whole of its error output.
    const bool arrived = eventually([&] {
        const auto s = probe.on("site/12/snapshot");
        return !s.empty() && volts(s.back()) == 230.0;
    });
    second->signal(SIGTERM);
    ASSERT_EQ(second->wait(), 0) << second->err();
    ASSERT_TRUE(arrived) << second->err();

    // The first run's alarm, which nothing replaces, comes before anything of
    // the second run. (Its snapshots may be replaced by the second run's: only
    // the latest snapshot of a device waits in the outbox.)
    const auto all = probe.messages();
    // The value all.size() means "not found", and the comparison with it below keeps the first
    // match only. With the alarm at index 2 and the first 230 V snapshot at index 5 the check is 2
    // < 5. Without the alarm `raised` stays at all.size() and the ASSERT_LT fails.
    std::size_t raised = all.size(), second_run = all.size();
    for (std::size_t i = 0; i < all.size(); ++i) {
        const Json::Value p = all[i].json();
        if (all[i].topic == "site/12/alarm" && p["state"] == "raised" && p["value_text"] == "245" &&
            raised == all.size())
            raised = i;
        if (all[i].topic == "site/12/snapshot" && volts(all[i]) == 230.0 &&
            second_run == all.size())
            second_run = i;
    }
    ASSERT_LT(raised, all.size()) << "the first run's alarm arrived";
    EXPECT_LT(raised, second_run);
    EXPECT_NE(second->err().find("messages wait in " + path("outbox.sqlite")), std::string::npos)
        << second->err();
}

// The metric of the number in a Prometheus text, -1 when it is not there.
double metric_value(const std::string& text, const std::string& metric) {
    // The newline in front keeps comment lines such as "# TYPE name" from matching, and the space
    // behind keeps out longer names that start alike. The name goes into the pattern unescaped, so
    // it must hold no regex characters. The -1 for a missing metric differs from the values the
    // callers compare with, so "== 0" fails too when the metric is absent.
    const std::regex sample("\n" + metric + " ([^\n]+)\n");
    std::smatch m;
    return std::regex_search(text, m, sample) ? std::stod(m[1]) : -1;
}

TEST_F(DevhostMqtt, MetricsShowABrokerThatWentAndTheMessagesWaitingForIt) {
    MosquittoBroker broker(work.path() / "broker");
    ModbusTestServer meter(ModbusTestServer::Transport::Tcp);
    meter.set_register(1, 0, 23000);
    std::string c = config(broker.port(), meter.port());
    // Index 1 is just behind the configuration's opening brace, hence the comma at the end of the
    // inserted text. Port 0 leaves the choice of a port to the system, and the test reads the real
    // one from devhost's error output.
    c.insert(1, R"("http": {"listen": "127.0.0.1:0"}, )");
    work.write("controller.json", c);
    auto devhost = run("controller.json", {"--events", path("events.jsonl")});
    const std::regex serving("serving on http://[^:]+:([0-9]+)/");
    std::smatch m;
    int port = 0;
    ASSERT_TRUE(eventually([&] {
        // The match refers into this copy, so the port is converted to a number while the copy
        // still lives.
        const std::string err = devhost->err();
        return std::regex_search(err, m, serving) && (port = std::stoi(m[1])) > 0;
    })) << devhost->err();
    const auto metrics = [&] { return http_get(port, "/metrics").body; };
    // The connection must have been seen as up first. Otherwise a 0 further down could mean that
    // devhost had not connected yet, not that the broker went away.
    ASSERT_TRUE(eventually([&] { return metric_value(metrics(), "devhost_mqtt_connected") == 1; }))
        << metrics() << devhost->err();

    broker.stop();
    std::string seen;
    ASSERT_TRUE(eventually([&] {
        // One scrape has to meet all three conditions, so the figures are compared as they stood
        // together. The text is kept outside the lambda for the failure message and for the check
        // on dropped messages.
        seen = metrics();
        return metric_value(seen, "devhost_mqtt_connected") == 0 &&
               metric_value(seen, "devhost_mqtt_outbox_messages") > 0 &&
               metric_value(seen, "devhost_mqtt_outbox_oldest_message_age_seconds") > 0.2;
    })) << seen
        << devhost->err();
    // This also shows that the metric is there at all, since a missing one would read as -1.
    EXPECT_EQ(metric_value(seen, "devhost_mqtt_outbox_dropped_messages_total"), 0) << seen;
    devhost->signal(SIGTERM);
    EXPECT_EQ(devhost->wait(), 0) << devhost->err();
}

// Two runs against one broker, the first with the right password from a file, the second with a
// wrong one from the environment. Afterwards their outputs, event files and log are searched for
// both passwords.
TEST_F(DevhostMqtt, ThePasswordAppearsInNoOutputRightOrWrong) {
    if (::access("/usr/bin/mosquitto_passwd", X_OK) != 0) GTEST_SKIP() << "no mosquitto_passwd";
    // With -b the program takes the password from its arguments and asks for none, and -c creates
    // the file the broker is then pointed at.
    ChildProcess make_passwd(
        {"/usr/bin/mosquitto_passwd", "-c", "-b", path("broker.passwd"), "devhost", kPassword},
        path("passwd.out"), path("passwd.err"));
    ASSERT_EQ(make_passwd.wait(), 0) << make_passwd.err();
    MosquittoBroker broker(work.path() / "broker", "password_file " + path("broker.passwd") + "\n");
    MqttProbe::Options o = MqttProbe::options("site/#");
    o.username = "devhost";
    o.password = kPassword;
    MqttProbe probe(broker.port(), o);
    ASSERT_TRUE(probe.subscribed()) << broker.log();
    ModbusTestServer meter(ModbusTestServer::Transport::Tcp);
    meter.set_register(1, 0, 23000);

    // The file ends in a newline that is not part of the password. That the run gets through to
    // the broker shows that devhost does not send it along.
    work.write("secret", std::string(kPassword) + "\n");
    work.write("right.json", config(broker.port(), meter.port(),
                                    R"(, "username": "devhost", "password_file": "secret")"));
    auto right = run("right.json", {"--events", path("events-right.jsonl")});
    const bool delivered = eventually([&] { return !probe.on("site/12/snapshot").empty(); });
    right->signal(SIGTERM);
    ASSERT_EQ(right->wait(), 0) << right->err();
    EXPECT_TRUE(delivered) << right->err();

    ::setenv("YD_TEST_DEVHOST_MQTT_PASSWORD", kWrongPassword, 1);
    // The variable is set in this process before the start, for the child to inherit. The outbox
    // is a separate one, so nothing left over from the first run can take part in the second.
    work.write("wrong.json",
               config(broker.port(), meter.port(),
                      R"(, "username": "devhost", "password_env": "YD_TEST_DEVHOST_MQTT_PASSWORD")",
                      "outbox-wrong.sqlite"));
    auto wrong = run("wrong.json", {"--events", path("events-wrong.jsonl")});
    const bool refused = eventually(
        [&] { return wrong->err().find("refused the connection") != std::string::npos; });
    // The refusal may come before the first cycle's events: the events are
    // looked through below, so they are waited for too.
    eventually([&] { return !ChildProcess::read(path("events-wrong.jsonl")).empty(); });
    wrong->signal(SIGTERM);
    // A refused login does not end devhost or change its exit status: it runs on until the signal
    // and then leaves with 0.
    EXPECT_EQ(wrong->wait(), 0) << wrong->err();
    ::unsetenv("YD_TEST_DEVHOST_MQTT_PASSWORD");
    EXPECT_TRUE(refused) << wrong->err();
    EXPECT_NE(wrong->err().find("not authorised"), std::string::npos) << wrong->err();

    for (const auto& p : {right.get(), wrong.get()}) {
        for (const std::string& text : {p->out(), p->err()}) {
            EXPECT_EQ(text.find(kPassword), std::string::npos) << text;
            EXPECT_EQ(text.find(kWrongPassword), std::string::npos) << text;
        }
    }
    for (const char* file : {"events-right.jsonl", "events-wrong.jsonl", "devhost-plugin.log"}) {
        const std::string text = ChildProcess::read(path(file));
        // An empty text would pass the searches below without showing anything, so each file must
        // have content first.
        EXPECT_FALSE(text.empty()) << file;
        EXPECT_EQ(text.find(kPassword), std::string::npos) << file;
        EXPECT_EQ(text.find(kWrongPassword), std::string::npos) << file;
    }
    // Only the right password is looked for here, since the broker refused the run that held the
    // wrong one.
    for (const auto& m : probe.messages()) {
        EXPECT_EQ(m.payload.find(kPassword), std::string::npos) << m.topic;
    }
}

// The meter is there only to count requests. Each case has one faulty setting, and devhost must
// end with status 2 and name that setting before it sends the meter anything.
TEST_F(DevhostMqtt, BadBrokerSettingsStopDevhostBeforeItPolls) {
    ModbusTestServer meter(ModbusTestServer::Transport::Tcp);
    const struct {
        const char* name;
        const char* mqtt_extra;
        std::string message;
        // A case that leaves this out gets the usual outbox, so only the first case has to name a
        // path.
        const char* outbox = "outbox.sqlite";
    } cases[] = {
        {"outbox", "",
         "mqtt.outbox: " + path("no/such/dir/outbox.sqlite") + " cannot be made: its directory",
         "no/such/dir/outbox.sqlite"},
        {"password file", R"(, "username": "u", "password_file": "nowhere.txt")",
         "mqtt.password_file: cannot read " + path("nowhere.txt") + ": No such file"},
        {"password variable", R"(, "username": "u", "password_env": "YD_TEST_UNSET_VARIABLE")",
         "mqtt.password_env: the environment variable YD_TEST_UNSET_VARIABLE is not set"},
        {"ca file", R"(, "tls": {"ca_file": "ca.pem"})",
         "mqtt.tls.ca_file: cannot read " + path("ca.pem")},
        {"qos", R"(, "qos": 5)", "mqtt.qos: must be an integer from 0 to 2"},
    };
    ::unsetenv("YD_TEST_UNSET_VARIABLE");
    for (const auto& c : cases) {
        const std::string file = std::string(c.name) + ".json";
        // No broker is started, and the port given is just a placeholder: devhost must have
        // stopped over the settings before a connection matters.
        work.write(file, config(1, meter.port(), c.mqtt_extra, c.outbox));
        // If devhost took the settings after all, the one cycle would end the run, and the wait
        // below would fail on the status where it could otherwise hang.
        auto p = run(file, {"--cycles", "1"});
        EXPECT_EQ(p->wait(), 2) << c.name << ": " << p->err();
        // The message starts with the configuration's path and then names the setting, as in
        // "qos.json: mqtt.qos: must be an integer from 0 to 2".
        EXPECT_NE(p->err().find(path(file) + ": " + c.message), std::string::npos)
            << c.name << ": " << p->err();
        // The meter serves all the cases, so its count has to be still 0 after the last one.
        EXPECT_EQ(meter.requests.load(), 0) << c.name << ": polled";
    }
}

// The value in the column `name` of each row of a CSV text; "" for a row
// that has none.
std::vector<std::string> csv_column(const std::string& csv, const std::string& name) {
    // Cells are split at each comma, and quotes have no special meaning. An empty last cell is not
    // produced at all: "a,b," gives two cells, and a third column then reads as "".
    std::istringstream in(csv);
    std::string line;
    std::getline(in, line);
    const auto cells = [](const std::string& l) {
        std::vector<std::string> out;
        std::istringstream fields(l);
        for (std::string f; std::getline(fields, f, ',');) out.push_back(f);
        return out;
    };
    const std::vector<std::string> header = cells(line);
    // For a name that is not in the header this is header.size(), past the end of a row of the
    // header's length. The column then comes back as empty strings, which no expected value
    // equals.
    const auto at =
        static_cast<std::size_t>(std::find(header.begin(), header.end(), name) - header.begin());
    std::vector<std::string> column;
    while (std::getline(in, line)) {
        const std::vector<std::string> row = cells(line);
        column.push_back(at < row.size() ? row[at] : "");
    }
    return column;
}

// One reading, one text: the meter's 397.16 V (a single-precision value)
// as MQTT, the web API's JSON and CSV and `devhost history`'s CSV, text and
// JSON lines write it, from the same run and its stored records.
TEST_F(DevhostMqtt, OneReadingIsTheSameTextInEveryOutput) {
    MosquittoBroker broker(work.path() / "broker");
    MqttProbe probe(broker.port(), "site/#");
    ASSERT_TRUE(probe.subscribed());
    ModbusTestServer meter(ModbusTestServer::Transport::Tcp);
    // 39716 is 397.16 V in hundredths. The nearest single-precision number is about 397.1600037,
    // so an output that widens the value to double and prints all digits shows "397.1600...",
    // which the searches below look for.
    meter.set_register(1, 0, 39716);
    std::string c = config(broker.port(), meter.port());
    c.insert(1, R"("history": "history.sqlite", "http": {"listen": "127.0.0.1:0"}, )");
    work.write("controller.json", c);
    auto devhost = run("controller.json");
    int port = 0;
    const std::regex serving("serving on http://[^:]+:([0-9]+)/");
    ASSERT_TRUE(eventually([&] {
        std::smatch m;
        const std::string err = devhost->err();
        if (std::regex_search(err, m, serving)) port = std::stoi(m[1]);
        return port > 0 && !probe.on("site/12/snapshot").empty();
    })) << devhost->err();
    // The MQTT snapshot says nothing about when the web API has the reading, so that is waited for
    // separately.
    ASSERT_TRUE(eventually([&] {
        return http_get(port, "/api/v1/devices/12").body.find("\"A相电压\"") != std::string::npos;
    }));
    // The history writer commits its records a moment after their cycles.
    ASSERT_TRUE(
        eventually([&] { return http_get(port, "/api/v1/devices/12/history").body.size() > 4; }));

    // The comma or brace required behind the number rules out longer forms such as 397.160 or
    // 397.1600037.
    const std::regex in_json(R"re("A相电压":397\.16[,}])re");
    EXPECT_TRUE(std::regex_search(probe.on("site/12/snapshot").back().payload, in_json))
        << probe.on("site/12/snapshot").back().payload;
    const std::string device = http_get(port, "/api/v1/devices/12").body;
    EXPECT_NE(device.find(R"("name":"A相电压","unit":"V","value":397.16})"), std::string::npos)
        << device;
    const std::string rows = http_get(port, "/api/v1/devices/12/history").body;
    EXPECT_TRUE(std::regex_search(rows, in_json)) << rows.substr(0, 600);
    // The web API's texts are fetched while devhost still runs, and kept to be compared with the
    // command line's after it has stopped.
    const std::string http_csv = http_get(port, "/api/v1/devices/12/history?format=csv").body;
    const std::string metrics = http_get(port, "/metrics").body;
    EXPECT_NE(metrics.find("devhost_meter_voltage_volts{data_id=\"12\",phase=\"a\"} 397.16\n"),
              std::string::npos)
        << metrics;
    devhost->signal(SIGTERM);
    ASSERT_EQ(devhost->wait(), 0) << devhost->err();

    // Reads the history file after devhost has ended, so the records printed are those the run
    // left behind.
    const auto history = [&](const char* format) {
        return run_devhost(work, {"history", path("history.sqlite"), "--format", format,
                                  "--plugin-dir", YD2010_PLUGIN_DIR});
    };
    const DevhostRun cli_csv = history("csv");
    ASSERT_EQ(cli_csv.status, 0) << cli_csv.err;
    for (const std::string* csv : {&http_csv, &cli_csv.out}) {
        const std::vector<std::string> volts = csv_column(*csv, "A相电压");
        // Without this an empty column would let the loop below pass with nothing compared.
        ASSERT_FALSE(volts.empty()) << *csv;
        for (const std::string& v : volts) EXPECT_EQ(v, "397.16") << *csv;
    }
    for (const char* format : {"text", "jsonl"}) {
        const DevhostRun printed = history(format);
        EXPECT_TRUE(std::regex_search(printed.out, in_json)) << printed.out.substr(0, 600);
        EXPECT_EQ(printed.out.find("397.1600"), std::string::npos) << format;
    }
    // (The device's alarm texts are the plug-in's own, written as it writes them.)
    for (const std::string* text : {&rows, &http_csv, &cli_csv.out}) {
        EXPECT_EQ(text->find("397.1600"), std::string::npos) << *text;
    }
}

}  // namespace
