// /metrics as Prometheus itself reads it: Debian's prometheus scrapes a
// devhost that polls two yd2010-sim meters, and what an operator would
// ask it (a sum over the meters, an alert on a dead one) is answered
// from what devhost serves.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <json/reader.h>

#include "tests/devhost/devhost_process.h"
#include "tests/support/json_text.h"
#include "tests/support/child_process.h"
#include "tests/support/eventually.h"
#include "tests/support/free_port.h"
#include "tests/support/http_client.h"
#include "tests/support/prometheus_server.h"
#include "tests/support/sim_process.h"
#include "tests/support/temp_work_dir.h"

namespace {

using namespace std::chrono_literals;

// The data ids of a query's result.
std::set<std::string> data_ids(const Json::Value& result) {
    std::set<std::string> ids;
    for (const Json::Value& s : result) ids.insert(s["metric"]["data_id"].asString());
    return ids;
}

class DevhostPrometheus : public ::testing::Test {
protected:
    void SetUp() override {
        if (!PrometheusServer::installed()) {
            GTEST_SKIP() << "Debian's prometheus is not installed (" << PrometheusServer::kProgram
                         << "); scripts/install-deps.sh installs it";
        }
    }

    std::string path(const std::string& name) const { return (work.path() / name).string(); }

    // A meter whose total active power is held at `kw` (a multiple of 8 W,
    // which the register holds exactly).
    std::unique_ptr<simtest::SimProcess> meter(const std::string& name, double kw) {
        work.write(name + ".json", R"({"steps": [{"cycle": 0, "set": {"总有功功率": )" +
                                       std::to_string(kw) + "}}]}");
        return std::make_unique<simtest::SimProcess>(std::vector<std::string>{
            "--tcp", "0", "--no-noise", "--scenario", path(name + ".json")});
    }

    TempWorkDir work;
};

TEST_F(DevhostPrometheus, SumsOverTheMetersAndAnAlertOnADeadOneAreAnswered) {
    auto first = meter("first", 3.288);
    auto second = meter("second", 1.6);
    std::string devices;
    for (const auto& [id, m] : {std::pair{1, first.get()}, std::pair{2, second.get()}}) {
        devices += std::string(devices.empty() ? "" : ",") + R"({"type": "yd2010", "data_id": )" +
                   std::to_string(id) + R"(, "interval_ms": 100, "settings": {"tcp": "127.0.0.1:)" +
                   std::to_string(m->port()) + R"(", "timeout_ms": 200}})";
    }
    // Prometheus first: it takes some 5 s to scrape a new target at all,
    // and devhost starts meanwhile on the port it was told.
    const int port = free_loopback_port();
    PrometheusServer prometheus(work.path() / "prometheus", port);
    work.write("controller.json", R"({"http": {"listen": "127.0.0.1:)" + std::to_string(port) +
                                      R"("}, "devices": [)" + devices + "]}");
    ChildProcess devhost(devhost_argv({"run", path("controller.json"), "--seconds", "60",
                                       "--events", path("events.jsonl")}),
                         path("devhost.out"), path("devhost.err"));
    ASSERT_TRUE(eventually(
        [&] { return devhost.err().find("serving on http://") != std::string::npos; }, 20s))
        << devhost.err();

    // The meters' totals as the JSON API says them, in kW.
    double api_watts = 0;
    std::string api;
    ASSERT_TRUE(eventually(
        [&] {
            api_watts = 0;
            int seen = 0;
            api = http_get(port, "/api/v1/devices").body;
            const Json::Value all = json(api);
            for (const Json::Value& d : all["devices"]) {
                for (const Json::Value& v : d["snapshot"]["values"]) {
                    if (v["name"] == "总有功功率" && v["unit"] == "kW") {
                        api_watts += v["value"].asDouble() * 1000;
                        ++seen;
                    }
                }
            }
            return seen == 2;
        },
        20s))
        << api << devhost.err();
    EXPECT_NEAR(api_watts, 4888, 1e-6);

    Json::Value sum;
    ASSERT_TRUE(eventually(
        [&] {
            sum = prometheus.query("sum(devhost_meter_active_power_total_watts)");
            return sum.size() == 1 && std::stod(sum[0]["value"][1].asString()) > 4000;
        },
        20s))
        << sum.toStyledString() << prometheus.log();
    EXPECT_NEAR(std::stod(sum[0]["value"][1].asString()), api_watts, 1e-6)
        << "the total of both meters, each counted once";
    EXPECT_EQ(prometheus.query("devhost_device_answering == 0").size(), 0u) << "both answer";

    // The second meter dies: the alert's expression names it, and its link.
    second->stop(SIGKILL);
    Json::Value dead;
    ASSERT_TRUE(eventually(
        [&] {
            dead = prometheus.query("devhost_device_answering == 0");
            return dead.size() > 0;
        },
        20s))
        << prometheus.log() << devhost.err();
    EXPECT_EQ(data_ids(dead), (std::set<std::string>{"2"})) << dead.toStyledString();
    const Json::Value down = prometheus.query("devhost_link_up == 0");
    ASSERT_EQ(down.size(), 1u) << down.toStyledString();
    EXPECT_EQ(down[0]["metric"]["link"].asString(), "127.0.0.1:" + std::to_string(second->port()));
    EXPECT_EQ(data_ids(prometheus.query("devhost_device_info * on(link) group_left() "
                                        "(devhost_link_up == 0)")),
              (std::set<std::string>{"2"}))
        << "the devices on the link that is down, by the link label they share";
}

}  // namespace
