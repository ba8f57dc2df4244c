// devhost's web server as people use it: devhost polls yd2010-sim through a
// scenario that raises an alarm, a real browser (Debian's chromium) loads
// the page, promtool checks the metrics, and hostile clients come while
// the meter is polled.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <json/reader.h>
#include <json/writer.h>

#include "tests/support/child_process.h"
#include "tests/support/eventually.h"
#include "tests/support/history_records.h"
#include "tests/support/http_client.h"
#include "tests/support/sim_process.h"
#include "tests/support/temp_work_dir.h"

namespace {

using namespace std::chrono_literals;

// Phase A at 230 V, then above the 240 V threshold for good.
const char* const kScenario = R"({"steps": [
  {"cycle": 1, "until": 3, "set": {"A相电压": 230.0}},
  {"cycle": 4, "until": 1000000, "set": {"A相电压": 246.0}}]})";

Json::Value parsed(const std::string& text) {
    Json::Value v;
    Json::CharReaderBuilder b;
    std::unique_ptr<Json::CharReader> r(b.newCharReader());
    std::string why;
    r->parse(text.data(), text.data() + text.size(), &v, &why);
    return v;
}

class DevhostWeb : public ::testing::Test {
protected:
    std::string path(const std::string& name) const { return (work.path() / name).string(); }

    // Starts the meter and devhost; `http` is the configuration's member.
    void start(const std::string& http = R"({"listen": "127.0.0.1:0", "max_clients": 8})",
               const std::vector<std::string>& sim_extra = {}) {
        work.write("scenario.json", kScenario);
        std::vector<std::string> args = {"--tcp", "0", "--no-noise", "--scenario",
                                         path("scenario.json")};
        args.insert(args.end(), sim_extra.begin(), sim_extra.end());
        meter = std::make_unique<simtest::SimProcess>(args);
        meter_port = meter->port();
        work.write("controller.json", R"({"history": "history.sqlite", "http": )" + http + R"(,
          "devices": [{"type": "yd2010", "data_id": 12, "interval_ms": 50,
            "settings": {"tcp": "127.0.0.1:)" +
                                          std::to_string(meter->port()) +
                                          R"(", "appSetting": {"b_mode": 5},
              "thresholdSetting": {"a": {"ID": "0418", "SignalName": "A相电压",
                "UpValue": 240, "UpReconverValue": 235, "UpAlarmLevel": 2}}}}]})");
        start_devhost();
    }

    // devhost on the configuration start() wrote; returns once it serves.
    void start_devhost() {
        std::vector<std::string> argv;
        for (const char* e : {YD_EMULATOR}) {
            if (*e != '\0') argv.emplace_back(e);
        }
        argv.insert(argv.end(), {DEVHOST_PATH, "run", path("controller.json"), "--seconds", "120"});
        // Each run's output in files of its own: a second run's serving
        // line must not be read from the first's.
        const std::string run = "devhost" + std::to_string(++runs);
        devhost = std::make_unique<ChildProcess>(argv, path(run + ".out"), path(run + ".err"));
        const std::regex serving("serving on http://[^:]+:([0-9]+)/");
        std::smatch m;
        ASSERT_TRUE(eventually(
            [&] {
                const std::string err = devhost->err();
                return std::regex_search(err, m, serving) && (port = std::stoi(m[1])) > 0;
            },
            20s))
            << devhost->err();
    }

    Json::Value device() const { return parsed(http_get(port, "/api/v1/devices/12").body); }

    bool alarm_stands() const { return device()["alarms"].size() == 1; }

    std::uint64_t cycles() const { return device()["cycles"].asUInt64(); }

    // A program's standard output, or a skip when it is not installed.
    std::string chromium() const { return simtest::find_on_path("chromium"); }

    // A headless browser's command line that prints the page's DOM once it
    // ran for a while. Without a sandbox only for root, which it refuses.
    std::vector<std::string> dump_dom(const std::string& browser, const std::string& url) const {
        std::vector<std::string> argv = {browser,
                                         "--headless",
                                         "--disable-gpu",
                                         "--no-first-run",
                                         "--no-proxy-server",
                                         "--disable-background-networking",
                                         "--disable-component-update",
                                         "--disable-sync",
                                         "--user-data-dir=" + path("chromium-dom"),
                                         "--virtual-time-budget=5000"};
        if (::geteuid() == 0) argv.emplace_back("--no-sandbox");
        argv.insert(argv.end(), {"--dump-dom", url});
        return argv;
    }

    TempWorkDir work;
    std::unique_ptr<simtest::SimProcess> meter;
    int meter_port = 0;
    std::unique_ptr<ChildProcess> devhost;
    int runs = 0;
    int port = 0;
};

TEST_F(DevhostWeb, TheBrowserShowsValuesWithUnitsTheRaisedAlarmAndAPlot) {
    const std::string browser = chromium();
    if (browser.empty())
        GTEST_SKIP() << "Debian's chromium is not installed (scripts/install-deps.sh)";
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_TRUE(eventually([&] { return alarm_stands(); }, 20s)) << devhost->err();
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/";
    const std::vector<std::string> common = {browser,
                                             "--headless",
                                             "--no-sandbox",
                                             "--disable-gpu",
                                             "--no-proxy-server",
                                             "--user-data-dir=" + path("chromium"),
                                             "--virtual-time-budget=5000"};
    std::vector<std::string> dump = common;
    dump.insert(dump.end(), {"--dump-dom", url});
    ChildProcess dom(dump, path("dom.html"), path("chromium.err"));
    ASSERT_EQ(dom.wait(60s), 0) << dom.err();
    const std::string page = dom.out();

    EXPECT_NE(page.find("class=\"state live\""), std::string::npos) << page;
    // The meter's values, each beside its unit, in its phase's group.
    EXPECT_TRUE(std::regex_search(
        page,
        std::regex(
            R"re(data-group="A">.*A相电压</td><td class="value" data-name="A相电压">246</td><td class="unit">V</td>)re")))
        << page;
    EXPECT_TRUE(std::regex_search(
        page, std::regex(R"re(data-name="A相电流">5</td><td class="unit">A</td>)re")));
    EXPECT_TRUE(std::regex_search(
        page, std::regex(R"re(data-name="频率">50</td><td class="unit">Hz</td>)re")));
    EXPECT_TRUE(std::regex_search(
        page, std::regex(R"re(class="alarm" data-key="0418001 A相电压">[^<]*246)re")))
        << page;
    std::smatch points;
    ASSERT_TRUE(
        std::regex_search(page, points, std::regex(R"re(id="plot" data-points="([0-9]+)")re")));
    EXPECT_GT(std::stoi(points[1]), 3) << "the plot holds the stored and the live records";
    EXPECT_NE(page.find("<canvas"), std::string::npos) << "dygraphs drew the plot";

    const std::filesystem::path artifacts = YD_ARTIFACT_DIR;
    std::filesystem::create_directories(artifacts);
    std::vector<std::string> shot = common;
    shot.insert(shot.end(), {"--hide-scrollbars", "--window-size=1280,1200",
                             "--screenshot=" + (artifacts / "devhost-page.png").string(), url});
    ChildProcess screenshot(shot, path("shot.out"), path("shot.err"));
    ASSERT_EQ(screenshot.wait(60s), 0) << screenshot.err();
    EXPECT_GT(std::filesystem::file_size(artifacts / "devhost-page.png"), 10000u);
}

// A sample of /metrics by its name and labels; "" when it is not there.
std::string sample(const std::string& metrics, const std::string& name_and_labels) {
    const auto at = metrics.find("\n" + name_and_labels + " ");
    if (at == std::string::npos) return {};
    const auto from = at + name_and_labels.size() + 2;
    return metrics.substr(from, metrics.find('\n', from) - from);
}

// The meter dies: every output says its values are old and no longer
// exports them as measured. devhost restarted while it is still dead shows
// the stored record as what it is: restored, with its own time, no cycle,
// no new row, its alarm restored rather than raised anew.
TEST_F(DevhostWeb, ADeadMetersValuesAreStaleEverywhereAndARestartInventsNone) {
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_TRUE(eventually([&] { return alarm_stands(); }, 20s)) << devhost->err();
    meter.reset();
    ASSERT_TRUE(eventually(
        [&] {
            const Json::Value d = device();
            return d["health"] == "failing" && d["stale"].asBool();
        },
        20s))
        << device().toStyledString();
    const Json::Value dead = device();
    EXPECT_GE(dead["age_seconds"].asInt64(), 0);
    EXPECT_FALSE(dead["last_good"].asString().empty());
    const std::string before = http_get(port, "/metrics").body;
    EXPECT_EQ(sample(before, R"(devhost_meter_voltage_volts{data_id="12",phase="a"})"), "")
        << "no sample for what is not known now";
    EXPECT_EQ(sample(before, R"(devhost_device_answering{data_id="12"})"), "0");
    const std::string last_cycle =
        sample(before, R"(devhost_device_last_cycle_timestamp_seconds{data_id="12"})");
    EXPECT_NE(last_cycle, "");

    const std::string browser = chromium();
    if (!browser.empty()) {
        const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/";
        ChildProcess dom(dump_dom(browser, url), path("dom.html"), path("chromium.err"));
        ASSERT_EQ(dom.wait(60s), 0) << dom.err();
        const std::string page = dom.out();
        EXPECT_NE(page.find("class=\"device stale\""), std::string::npos) << page;
        EXPECT_NE(page.find("stale: no good cycle since " + dead["last_good"].asString()),
                  std::string::npos)
            << page;
    }

    devhost->signal(SIGTERM);
    ASSERT_EQ(devhost->wait(20s), 0) << devhost->err();
    const auto rows = [&] {
        return SqliteFile(path("history.sqlite")).number("SELECT count(*) FROM history");
    };
    const std::int64_t stored = rows();
    ASSERT_NO_FATAL_FAILURE(start_devhost());
    ASSERT_TRUE(eventually([&] { return device()["stale"].asBool(); }, 20s))
        << device().toStyledString() << devhost->err();
    const Json::Value again = device();
    EXPECT_EQ(again["cycles"], 0) << again.toStyledString();
    EXPECT_TRUE(again["restored"].asBool());
    EXPECT_EQ(again["last_update"], dead["last_update"]) << "the record's own time";
    EXPECT_NE(again["health"], "ok");
    bool restored = false;
    for (const Json::Value& c : again["alarm_changes"]) {
        EXPECT_EQ(c.asString().find("RAISED"), std::string::npos) << c;
        restored = restored || c.asString().find("RESTORED") != std::string::npos;
    }
    EXPECT_TRUE(restored) << again["alarm_changes"];
    const std::string after = http_get(port, "/metrics").body;
    EXPECT_EQ(sample(after, R"(devhost_device_last_cycle_timestamp_seconds{data_id="12"})"),
              last_cycle);
    EXPECT_EQ(sample(after, R"(devhost_device_cycles_total{data_id="12"})"), "0");
    devhost->signal(SIGTERM);
    ASSERT_EQ(devhost->wait(20s), 0) << devhost->err();
    EXPECT_EQ(rows(), stored) << "the restored record is not stored again";
}

// A meter that fails one cycle in three is judged once per cycle by one
// rule: asked many times a cycle, the API and /metrics always agree, and
// never call it failing, as three failed polls in a row would.
TEST_F(DevhostWeb, HealthIsTheSameHoweverOftenAndWhereverItIsAsked) {
    std::vector<std::string> faults;
    for (int cycle = 3; cycle <= 600; cycle += 3) {
        faults.insert(faults.end(), {"--fault", "exception@" + std::to_string(cycle)});
    }
    ASSERT_NO_FATAL_FAILURE(start(R"({"listen": "127.0.0.1:0", "max_clients": 8})", faults));
    ASSERT_TRUE(eventually([&] { return device()["errors"].asUInt64() >= 2; }, 20s));
    std::map<std::string, int> seen;
    for (int i = 0; i < 300; ++i) {
        const Json::Value d = device();
        const std::string answering =
            sample(http_get(port, "/metrics").body, R"(devhost_device_answering{data_id="12"})");
        ++seen[d["health"].asString() + " answering " + answering];
        std::this_thread::sleep_for(5ms);
    }
    const std::uint64_t errors = device()["errors"].asUInt64();
    EXPECT_GE(errors, 5u) << "the meter failed all along";
    EXPECT_EQ(seen, (std::map<std::string, int>{{"ok answering 1", 300}}));
}

TEST_F(DevhostWeb, MetricsPassPromtoolAndTheApiAnswersFromTheSameRun) {
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_TRUE(eventually([&] { return alarm_stands(); }, 20s)) << devhost->err();

    const HttpAnswer metrics = http_get(port, "/metrics");
    ASSERT_EQ(metrics.status, 200);
    for (const char* sample :
         {"devhost_meter_voltage_volts{data_id=\"12\",phase=\"a\"} 246\n",
          "devhost_meter_current_amperes{data_id=\"12\",phase=\"a\"} 5\n",
          "devhost_meter_frequency_hertz{data_id=\"12\"} 50",
          "devhost_device_alarm{data_id=\"12\",alarm=\"0418001 A相电压\"} 1\n",
          "devhost_device_exchange_failures_total{data_id=\"12\",kind=\"timeout\"} 0\n",
          "devhost_device_exchange_duration_seconds_bucket{data_id=\"12\",le=\"+Inf\"} ",
          "devhost_device_last_cycle_timestamp_seconds{data_id=\"12\"} ",
          "devhost_meter_active_power_total_watts{data_id=\"12\"} ",
          "devhost_meter_active_energy_joules_total{data_id=\"12\",direction=\"forward\"} ",
          "devhost_build_info{version=\"", "devhost_history_backlog_records ",
          "devhost_history_write_failures_total 0\n", "process_resident_memory_bytes "}) {
        EXPECT_NE(metrics.body.find(sample), std::string::npos) << sample << "\n" << metrics.body;
    }
    EXPECT_NE(metrics.body.find(
                  "devhost_link_up{link=\"127.0.0.1:" + std::to_string(meter->port()) + "\"} 1\n"),
              std::string::npos)
        << metrics.body;
    EXPECT_EQ(metrics.body.find("devhost_mqtt_"), std::string::npos) << "no MQTT is configured";
    const std::string promtool = simtest::find_on_path("promtool");
    if (promtool.empty()) {
        ADD_FAILURE()
            << "Debian's prometheus (promtool) is not installed (scripts/install-deps.sh)";
    } else {
        work.write("metrics.txt", metrics.body);
        ChildProcess check({"sh", "-c", promtool + " check metrics < " + path("metrics.txt")},
                           path("promtool.out"), path("promtool.err"));
        EXPECT_EQ(check.wait(30s), 0) << check.out() << check.err();
    }

    const Json::Value d = device();
    EXPECT_EQ(d["health"], "ok");
    bool volts = false;
    for (const Json::Value& v : d["snapshot"]["values"]) {
        if (v["name"] == "A相电压")
            volts = v["value"] == 246.0 && v["unit"] == "V" && v["group"] == "A";
    }
    EXPECT_TRUE(volts) << d.toStyledString();
    EXPECT_EQ(d["alarms"][0]["key"], "0418001 A相电压");
    EXPECT_FALSE(d["alarms"][0]["since"].asString().empty());
    EXPECT_EQ(parsed(http_get(port, "/api/v1/devices").body)["devices"][0]["data_id"], 12);

    const HttpAnswer json = http_get(port, "/api/v1/devices/12/history?since=2000-01-01");
    ASSERT_EQ(json.status, 200);
    const Json::Value records = parsed(json.body);
    ASSERT_GT(records.size(), 3u) << json.body.substr(0, 400);
    EXPECT_EQ(records[records.size() - 1]["snapshot"]["A相电压"], 246.0);
    const HttpAnswer csv = http_get(port, "/api/v1/devices/12/history?format=csv");
    ASSERT_EQ(csv.status, 200);
    EXPECT_EQ(csv.body.compare(0, 13, "data_id,time,"), 0) << csv.body.substr(0, 200);
    EXPECT_EQ(http_get(port, "/api/v1/devices/12/history?since=2099-01-01").body, "[]\n");
    EXPECT_EQ(http_get(port, "/api/v1/devices/12/history?since=yesterday").status, 400);
    EXPECT_EQ(http_get(port, "/api/v1/devices/13").status, 404);
    EXPECT_EQ(http_get(port, "/nothing").status, 404);
    // Every answer so far, by its status.
    const std::string after = http_get(port, "/metrics").body;
    for (const char* sample : {"devhost_http_requests_total{code=\"404\"} 2\n",
                               "devhost_http_requests_total{code=\"400\"} 1\n",
                               "devhost_http_requests_total{code=\"200\"} "}) {
        EXPECT_NE(after.find(sample), std::string::npos) << sample << "\n" << after;
    }
}

TEST_F(DevhostWeb, SilentHugeAndManyClientsDelayNoPollAndAreCutOff) {
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_TRUE(eventually([&] { return cycles() > 5; }, 20s)) << devhost->err();
    const auto rate = [&](std::chrono::milliseconds window) {
        const std::uint64_t before = cycles();
        std::this_thread::sleep_for(window);
        return static_cast<double>(cycles() - before) /
               std::chrono::duration<double>(window).count();
    };
    const double quiet = rate(2000ms);

    // Clients that connect and never send: six of the eight slots.
    std::vector<int> silent;
    for (int i = 0; i < 6; ++i) silent.push_back(http_connect(port));
    // One that sends 10 MB of header.
    std::atomic<std::size_t> sent{0};
    std::thread huge([&] {
        const int fd = http_connect(port);
        timeval t{10, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &t, sizeof t);
        std::string block = "GET / HTTP/1.1\r\nX-Filler: ";
        block.resize(65536, 'x');
        while (sent < 10u * 1024 * 1024) {
            const ssize_t n = ::send(fd, block.data(), block.size(), MSG_NOSIGNAL);
            if (n <= 0) break;
            sent += static_cast<std::size_t>(n);
        }
        ::close(fd);
    });
    // Many at once, each asking again and again.
    std::atomic<int> served{0}, busy{0}, unanswered{0};
    std::atomic<bool> stop{false};
    std::vector<std::thread> many;
    for (int i = 0; i < 24; ++i) {
        many.emplace_back([&, i] {
            while (!stop) {
                const int status =
                    http_get(port, i % 2 == 0 ? "/metrics" : "/api/v1/devices").status;
                (status == 200 ? served : status == 503 ? busy : unanswered)++;
            }
        });
    }
    const double loaded = rate(2000ms);
    stop = true;
    for (auto& t : many) t.join();
    huge.join();

    EXPECT_GE(loaded, quiet * 0.9)
        << "cycles a second: " << quiet << " quiet, " << loaded << " under load";
    EXPECT_LT(sent.load(), 10u * 1024 * 1024) << "the 10 MB client was cut off";
    EXPECT_GT(served.load(), 0);
    EXPECT_EQ(unanswered.load(), 0) << busy.load() << " were told the server was busy";
    // Every slot held (the six silent ones and two more): the next client is
    // told so at once. Whether the many above ever met a full server depends
    // on the machine's speed, so this is shown apart.
    for (int i = 0; i < 2; ++i) silent.push_back(http_connect(port));
    EXPECT_TRUE(eventually([&] { return http_get(port, "/metrics").status == 503; }, 5s))
        << "those beyond max_clients are told so at once";
    // The silent ones are cut off once their request's time is up.
    for (const int fd : silent) {
        const std::string got = http_read_all(fd, 10s);
        EXPECT_TRUE(got.empty()) << got;
        char c = 0;
        const ssize_t n = ::recv(fd, &c, 1, MSG_DONTWAIT);
        EXPECT_TRUE(n == 0 || (n < 0 && errno != EAGAIN)) << "closed by devhost";
        ::close(fd);
    }
    EXPECT_EQ(http_get(port, "/api/v1/devices/12").status, 200);
}

TEST_F(DevhostWeb, BeyondLoopbackEveryRequestMustCarryTheToken) {
    const std::string token = "tk-3d9f-never-shown-anywhere";
    work.write("http.token", token + "\n");
    ASSERT_NO_FATAL_FAILURE(start(R"({"listen": "0.0.0.0:0", "token_file": "http.token"})"));
    EXPECT_EQ(http_get(port, "/metrics").status, 401);
    EXPECT_EQ(http_get(port, "/metrics", "Authorization: Bearer " + token + "x\r\n").status, 401);
    EXPECT_EQ(http_get(port, "/metrics", "Authorization: Bearer " + token + "\r\n").status, 200);
    EXPECT_EQ(http_get(port, "/", "Authorization: Bearer " + token + "\r\n").status, 200);
    devhost->signal(SIGTERM);
    EXPECT_EQ(devhost->wait(20s), 0);
    EXPECT_EQ(devhost->err().find(token), std::string::npos) << devhost->err();
    EXPECT_EQ(devhost->out().find(token), std::string::npos);
}

}  // namespace
