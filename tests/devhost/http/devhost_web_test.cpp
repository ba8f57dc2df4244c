// devhost's web server as people use it: devhost polls yd2010-sim through a
// scenario that raises an alarm, a real browser (Debian's chromium) loads
// the page, promtool checks the metrics, and hostile clients come while
// the meter is polled.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cmath>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <json/reader.h>
#include <json/writer.h>

#include "devhost/history/history_store.h"
#include "devhost/history/history_time.h"
#include "devhost/history/record_numbers.h"
#include "meter/yd2010_data.h"
#include "tests/devhost/devhost_process.h"
#include "tests/support/json_text.h"
#include "tests/support/child_process.h"
#include "tests/support/eventually.h"
#include "tests/support/gunzip.h"
#include "tests/support/headless_browser.h"
#include "tests/support/history_records.h"
#include "tests/support/http_client.h"
#include "tests/support/sim_process.h"
#include "tests/support/temp_work_dir.h"
#include "tests/support/time_bound_cases.h"
#include "tests/support/time_zone.h"

namespace {

using namespace std::chrono_literals;

// Phase A at 230 V, then above the 240 V threshold for good.
const char* const kScenario = R"({"steps": [
  {"cycle": 1, "until": 3, "set": {"A相电压": 230.0}},
  {"cycle": 4, "until": 1000000, "set": {"A相电压": 246.0}}]})";

// A meter's record as a controller `offset` seconds east of UTC stores it at
// `epoch`: the record ends with the controller's local time.
std::vector<unsigned char> record_at(std::int64_t epoch, long offset,
                                     std::uint16_t voltage = 23000) {
    return meter_record_at(epoch, offset, voltage, 0, 12);
}

// A meter's record at `epoch` by the controller's zone (TZ), its energy
// counters at `imported` and `exported` fiftieths of a kWh.
devhost::NewRecord energy_record(std::uint32_t data_id, std::int64_t epoch, std::uint32_t imported,
                                 std::uint32_t exported) {
    const auto t = static_cast<std::time_t>(epoch);
    std::tm local{};
    localtime_r(&t, &local);
    std::vector<unsigned char> bytes = record_at(epoch, local.tm_gmtoff);
    YD2010_Data_t r{};
    std::memcpy(&r, bytes.data(), sizeof r);
    r.data_id = data_id;
    r.measure_regs[33] = static_cast<std::uint16_t>(imported & 0xffff);  // 正向有功电能
    r.measure_regs[34] = static_cast<std::uint16_t>(imported >> 16);
    r.measure_regs[35] = static_cast<std::uint16_t>(exported & 0xffff);  // 反向有功电能
    r.measure_regs[36] = static_cast<std::uint16_t>(exported >> 16);
    std::memcpy(bytes.data(), &r, sizeof r);
    return {data_id, 5156, bytes, "yd2010", epoch};
}

// "2026-12-19T05:41:17": `epoch` on the clock of a place `offset` east of UTC.
std::string wall_text(std::int64_t epoch, long offset) {
    const auto wall = static_cast<std::time_t>(epoch + offset);
    std::tm tm{};
    gmtime_r(&wall, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &tm);
    return text;
}

int minute_of_day(const std::string& wall) {
    return std::stoi(wall.substr(11, 2)) * 60 + std::stoi(wall.substr(14, 2));
}

// The value of a data- attribute of the plot's element in a dumped page.
std::string plot_attribute(const std::string& page, const std::string& name) {
    std::smatch tag;
    if (!std::regex_search(page, tag, std::regex(R"re(<div id="plot"[^>]*>)re"))) return "";
    const std::string t = tag.str();
    std::smatch value;
    if (!std::regex_search(t, value, std::regex(" " + name + "=\"([^\"]*)\""))) return "";
    return value[1];
}

std::string url_encoded(const std::string& text) {
    std::string out;
    for (const unsigned char c : text) {
        if (std::isalnum(c) != 0 || c == '-' || c == '.' || c == '_' || c == '~') {
            out += static_cast<char>(c);
        } else {
            char escape[4];
            std::snprintf(escape, sizeof escape, "%%%02X", c);
            out += escape;
        }
    }
    return out;
}

// Connections that hold on to what they can: each sends `opening` once
// connected and `again` every `period` after, reads and drops what comes,
// and connects anew whenever devhost closes it.
class HostileClients {
public:
    HostileClients(int port, int connections, std::string opening, std::string again,
                   std::chrono::milliseconds period)
        : port_(port),
          fds_(static_cast<std::size_t>(connections), -1),
          opening_(std::move(opening)),
          again_(std::move(again)),
          period_(period),
          thread_([this] { run(); }) {}
    ~HostileClients() {
        stop_ = true;
        thread_.join();
        for (const int fd : fds_) {
            if (fd >= 0) ::close(fd);
        }
    }
    HostileClients(const HostileClients&) = delete;
    HostileClients& operator=(const HostileClients&) = delete;

    int connected() const { return connected_; }
    int closed_by_devhost() const { return closed_; }

private:
    void run() {
        auto next = std::chrono::steady_clock::now() + period_;
        std::vector<pollfd> polled;
        while (!stop_) {
            int open = 0;
            for (int& fd : fds_) {
                if (fd < 0 && (fd = http_connect(port_)) >= 0) {
                    ::fcntl(fd, F_SETFL, O_NONBLOCK);
                    send(fd, opening_);
                }
                open += fd >= 0 ? 1 : 0;
            }
            connected_ = open;
            if (period_.count() > 0 && std::chrono::steady_clock::now() >= next) {
                for (const int fd : fds_) send(fd, again_);
                next += period_;
            }
            polled.clear();
            for (const int fd : fds_) polled.push_back({fd, POLLIN, 0});
            if (::poll(polled.data(), polled.size(), 20) <= 0) continue;
            for (std::size_t i = 0; i < polled.size(); ++i) {
                if (polled[i].revents == 0) continue;
                char buf[4096];
                const ssize_t n = ::recv(fds_[i], buf, sizeof buf, 0);
                if (n > 0 || (n < 0 && errno == EAGAIN)) continue;
                ::close(fds_[i]);
                fds_[i] = -1;
                ++closed_;
            }
        }
    }
    static void send(int fd, const std::string& bytes) {
        if (fd >= 0 && !bytes.empty())
            ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    }

    int port_;
    std::vector<int> fds_;
    std::string opening_, again_;
    std::chrono::milliseconds period_;
    std::atomic<bool> stop_{false};
    std::atomic<int> connected_{0}, closed_{0};
    std::thread thread_;
};

// A GET's status (0: no answer) from a client that waits `pause` between
// its connection and its request, as one descheduled on a loaded machine
// does.
int status_asked_after(int port, const std::string& target, const std::string& extra,
                       std::chrono::milliseconds pause) {
    const int fd = http_connect(port);
    if (fd < 0) return 0;
    std::this_thread::sleep_for(pause);
    const std::string request =
        "GET " + target + " HTTP/1.1\r\nHost: devhost\r\n" + extra + "Connection: close\r\n\r\n";
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    const std::string in = http_read_all(fd, 5s);
    ::close(fd);
    return in.compare(0, 9, "HTTP/1.1 ") == 0 ? std::atoi(in.substr(9, 3).c_str()) : 0;
}

// A HEAD asked on a connection kept open; the reply's header.
std::string head_kept_alive(int fd, const std::string& extra = "") {
    const std::string request = "HEAD /metrics HTTP/1.1\r\nHost: devhost\r\n" + extra + "\r\n";
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    std::string in;
    const auto end = std::chrono::steady_clock::now() + 5s;
    char buf[4096];
    while (in.find("\r\n\r\n") == std::string::npos && std::chrono::steady_clock::now() < end) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) continue;
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        in.append(buf, static_cast<std::size_t>(n));
    }
    return in;
}

class DevhostWeb : public ::testing::Test {
protected:
    std::string path(const std::string& name) const { return (work.path() / name).string(); }

    // Starts the meter and devhost; `http` is the configuration's member.
    void start(const std::string& http = R"({"listen": "127.0.0.1:0", "max_clients": 8})",
               const std::vector<std::string>& sim_extra = {}, int interval_ms = 50) {
        work.write("scenario.json", scenario);
        std::vector<std::string> args = {"--tcp", "0", "--no-noise", "--scenario",
                                         path("scenario.json")};
        args.insert(args.end(), sim_extra.begin(), sim_extra.end());
        meter = std::make_unique<simtest::SimProcess>(args);
        meter_port = meter->port();
        work.write("controller.json", R"({"history": "history.sqlite", "http": )" + http + R"(,
          "devices": [{"type": "yd2010", "data_id": 12, "interval_ms": )" +
                                          std::to_string(interval_ms) + R"(,
            "settings": {"tcp": "127.0.0.1:)" +
                                          std::to_string(meter->port()) +
                                          R"(", "appSetting": {"b_mode": 5},
              "thresholdSetting": )" + threshold_setting +
                                          "}}]}");
        run_devhost();
    }

    // devhost serving history.sqlite as it stands: its one device (data id
    // 7) has no meter that answers, so nothing is added to the file.
    void serve_history_alone() {
        work.write("controller.json", R"({"history": "history.sqlite",
          "http": {"listen": "127.0.0.1:0"},
          "devices": [{"type": "yd2010", "data_id": 7, "settings": {"tcp": "127.0.0.1:1"}}]})");
        run_devhost();
    }

    // devhost run with controller.json, once it serves.
    void run_devhost() {
        const std::vector<std::string> argv =
            devhost_command({"run", path("controller.json"), "--seconds", "120"});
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

    // devhost with `args`, under a hard descriptor limit of `descriptors`
    // when that is set.
    std::vector<std::string> devhost_command(const std::vector<std::string>& args) const {
        std::vector<std::string> argv;
        if (descriptors > 0) {
            argv = {"sh", "-c",
                    "ulimit -n " + std::to_string(descriptors) + " && exec \"$0\" \"$@\""};
        }
        for (const char* e : {YD_EMULATOR}) {
            if (*e != '\0') argv.emplace_back(e);
        }
        argv.emplace_back(DEVHOST_PATH);
        argv.insert(argv.end(), args.begin(), args.end());
        return argv;
    }

    Json::Value device() const { return json(http_get(port, "/api/v1/devices/12").body); }

    bool alarm_stands() const { return device()["alarms"].size() == 1; }

    std::uint64_t cycles() const { return device()["cycles"].asUInt64(); }

    // The meter's readings, and the thresholds devhost's device has.
    std::string scenario = kScenario;
    std::string threshold_setting = R"({"a": {"ID": "0418", "SignalName": "A相电压",
                "UpValue": 240, "UpReconverValue": 235, "UpAlarmLevel": 2}})";
    TempWorkDir work;
    HeadlessBrowser browser{work.path()};
    std::unique_ptr<simtest::SimProcess> meter;
    int meter_port = 0;
    // Data id 7's history through JSON and CSV for each case: the times of
    // the records selected, as `written` gives them.
    void expect_selected(const std::vector<bounds::Case>& cases,
                         const std::vector<std::string>& written) const {
        for (const bounds::Case& c : cases) {
            std::string query;
            if (c.since != nullptr) query += "&since=" + url_encoded(c.since);
            if (c.until != nullptr) query += "&until=" + url_encoded(c.until);
            std::vector<std::string> expected;
            for (const std::size_t i : c.selected) expected.push_back(written.at(i));
            const HttpAnswer as_json =
                http_get(port, "/api/v1/devices/7/history?format=json" + query);
            ASSERT_EQ(as_json.status, 200) << query << ": " << as_json.body;
            std::vector<std::string> times;
            for (const Json::Value& row : json(as_json.body)) {
                times.push_back(row["time"].asString());
                EXPECT_EQ(row["snapshot"]["更新时间"], row["time"]) << "the record's own time";
            }
            EXPECT_EQ(times, expected) << query;
            const HttpAnswer csv = http_get(port, "/api/v1/devices/7/history?format=csv" + query);
            ASSERT_EQ(csv.status, 200) << query << ": " << csv.body;
            std::vector<std::string> csv_times;
            std::istringstream lines(csv.body);
            std::string line;
            std::getline(lines, line);  // the header
            while (std::getline(lines, line))
                csv_times.push_back(line.substr(2, line.find(',', 2) - 2));
            EXPECT_EQ(csv_times, expected) << query;
        }
    }

    std::unique_ptr<ChildProcess> devhost;
    int runs = 0;
    int port = 0;
    int descriptors = 0;
};

TEST_F(DevhostWeb, TheBrowserShowsValuesWithUnitsTheRaisedAlarmAndAPlot) {
    if (!browser.found())
        GTEST_SKIP() << "Debian's chromium is not installed (scripts/install-deps.sh)";
    // The default number of clients: a browser opens several connections at
    // once for the page's files, more than a quarter of 8 may be unheard.
    ASSERT_NO_FATAL_FAILURE(start(R"({"listen": "127.0.0.1:0"})"));
    ASSERT_TRUE(eventually([&] { return alarm_stands(); }, 20s)) << devhost->err();
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/";
    const std::string page = browser.dom(url);
    ASSERT_NE(page, "");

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
        page,
        std::regex(
            R"re(class="alarm level-2" data-key="0418001 A相电压"><span[^>]*>level 2</span>[^<]*246)re")))
        << page;
    std::smatch points;
    ASSERT_TRUE(
        std::regex_search(page, points, std::regex(R"re(id="plot" data-points="([0-9]+)")re")));
    EXPECT_GT(std::stoi(points[1]), 3) << "the plot holds the stored and the live records";
    EXPECT_NE(page.find("<canvas"), std::string::npos) << "dygraphs drew the plot";
    // 10000 rows of a meter polled every 50 ms are 500 s: no range longer
    // than the first is offered, and that one is shown.
    EXPECT_NE(page.find("keeps 10000 records, 8 min"), std::string::npos) << page;
    EXPECT_TRUE(std::regex_search(page, std::regex(R"re(<option value="600" selected="">)re")))
        << page;
    for (const char* longer : {"3600", "21600", "86400"}) {
        EXPECT_NE(page.find("<option value=\"" + std::string(longer) + "\" disabled=\"\">"),
                  std::string::npos)
            << longer;
    }

    const std::filesystem::path shot = browser.screenshot(url, "devhost-page", 1280, 1200);
    ASSERT_NE(shot, "");
    EXPECT_GT(std::filesystem::file_size(shot), 10000u);
}

// Two alarms of phase A stand, the less severe raised first, and one of
// phase B came and went: the summary at the top and the card put the most
// severe first, each with its level's word and class, and the API gives
// each alarm and change as members, the clear with both its times.
TEST_F(DevhostWeb, TheMostSevereAlarmFirstOnThePageAndEveryChangeInTheApi) {
    scenario = R"({"steps": [
      {"cycle": 1, "until": 3, "set": {"A相电压": 230.0, "B相电压": 230.0}},
      {"cycle": 4, "until": 8, "set": {"A相电压": 242.0, "B相电压": 240.0}},
      {"cycle": 9, "until": 1000000, "set": {"A相电压": 246.0, "B相电压": 230.0}}]})";
    threshold_setting = R"({
      "a": {"ID": "0418", "SignalName": "A相电压", "UpValue": 240, "UpReconverValue": 235,
            "UpAlarmLevel": 1, "Up2Value": 245, "Up2ReconverValue": 243, "Up2AlarmLevel": 2},
      "b": {"ID": "0419", "SignalName": "B相电压", "UpValue": 235, "UpReconverValue": 232,
            "UpAlarmLevel": 3}})";
    ASSERT_NO_FATAL_FAILURE(start(R"({"listen": "127.0.0.1:0", "max_clients": 32})"));
    const auto alarms = [&](const std::string& query = "") {
        return json(http_get(port, "/api/v1/alarms" + query).body);
    };
    // Two alarms stand in cycles 4 to 8 as well, phase B's among them, and
    // what stands is the last snapshot's, taken once a second: the page is
    // read once both of phase A's stand.
    ASSERT_TRUE(eventually(
        [&] {
            const Json::Value now = alarms();
            std::set<std::string> ids;
            for (const Json::Value& a : now["standing"]) ids.insert(a["id"].asString());
            return ids == std::set<std::string>{"0418001", "0418002"};
        },
        20s))
        << alarms().toStyledString();

    const Json::Value all = alarms();
    const std::regex rfc3339(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d\d:\d\d)");
    const Json::Value& standing = all["standing"];
    EXPECT_EQ(standing[0]["id"], "0418002") << "level 2 first, though raised later";
    EXPECT_EQ(standing[0]["level"], 2);
    EXPECT_EQ(standing[0]["signal"], "A相电压");
    EXPECT_EQ(standing[0]["value"], 246);
    EXPECT_EQ(standing[0]["unit"], "V");
    EXPECT_EQ(standing[0]["data_id"], 12);
    EXPECT_TRUE(std::regex_match(standing[0]["raised"].asString(), rfc3339)) << standing[0];
    EXPECT_EQ(standing[1]["id"], "0418001");
    EXPECT_EQ(standing[1]["level"], 1);
    EXPECT_LE(standing[1]["raised"].asString(), standing[0]["raised"].asString());

    std::vector<std::string> changes;
    Json::Value cleared;
    for (const Json::Value& c : all["changes"]) {
        changes.push_back(c["change"].asString() + " " + c["id"].asString());
        if (c["change"] == "cleared") cleared = c;
    }
    EXPECT_EQ(changes.size(), 4u);
    EXPECT_EQ(changes.back(), "raised 0418002") << all["changes"];
    EXPECT_EQ(cleared["id"], "0419001") << all["changes"];
    EXPECT_EQ(cleared["signal"], "B相电压");
    EXPECT_EQ(cleared["level"], 3);
    EXPECT_EQ(cleared["value"], 230) << "the value that cleared it";
    EXPECT_TRUE(std::regex_match(cleared["raised"].asString(), rfc3339)) << cleared;
    EXPECT_TRUE(std::regex_match(cleared["cleared"].asString(), rfc3339)) << cleared;
    EXPECT_LE(cleared["raised"].asString(), cleared["cleared"].asString());
    EXPECT_EQ(all["changes_kept"], 4096);
    EXPECT_EQ(all["changes_total"], 4);
    EXPECT_EQ(all["changes_dropped"], 0);

    const Json::Value last = alarms("?changes=1&device=12");
    ASSERT_EQ(last["changes"].size(), 1u);
    EXPECT_EQ(last["changes"][0]["seq"], 4);
    EXPECT_EQ(alarms("?changes=0")["changes"].size(), 0u);
    EXPECT_EQ(alarms("?changes=0")["standing"].size(), 2u);
    for (const auto& [query, status] :
         std::vector<std::pair<std::string, int>>{{"?changes=4097", 400},
                                                  {"?changes=-1", 400},
                                                  {"?device=x", 400},
                                                  {"?device=99", 404},
                                                  {"?since=1", 400}}) {
        const HttpAnswer a = http_get(port, "/api/v1/alarms" + query);
        EXPECT_EQ(a.status, status) << query << ": " << a.body;
    }
    EXPECT_NE(http_get(port, "/api/v1/alarms?changes=4097").body.find("0 to 4096"),
              std::string::npos);
    const Json::Value card = device()["alarms"];
    ASSERT_EQ(card.size(), 2u);
    EXPECT_EQ(card[0]["key"], "0418002 A相电压");
    EXPECT_EQ(card[0]["level"], 2);

    if (!browser.found()) GTEST_SKIP() << "Debian's chromium is not installed";
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/";
    const std::string page = browser.dom(url);
    EXPECT_TRUE(std::regex_search(
        page,
        std::regex(
            R"re(<section id="alarm-summary" class="alarming"><h2>2 alarms stand</h2>)re"
            R"re(<div class="summary-alarm level-2" data-device="12" data-key="0418002 A相电压">)re"
            R"re(<span class="level level-2">level 2</span><span class="summary-device">data id 12</span>)re"
            R"re(<span class="summary-signal">A相电压</span><span class="summary-value">246 V</span>)re"
            R"re(<span class="summary-since">since \d{4}-\d\d-\d\d \d\d:\d\d:\d\d[+-]\d\d:\d\d</span>)re"
            R"re(<span class="summary-for">for \d+ s</span></div>)re"
            R"re(<div class="summary-alarm level-1" [^>]*data-key="0418001 A相电压">)re"
            R"re(<span class="level level-1">level 1</span>)re")))
        << page;
    EXPECT_TRUE(std::regex_search(
        page,
        std::regex(
            R"re(class="alarm level-2" data-key="0418002 A相电压"><span class="level level-2">level 2</span> A相电压: .*class="alarm level-1" data-key="0418001 A相电压")re")))
        << page;
    // One time for when an alarm was raised, on the card as in the summary.
    for (const char* key : {"0418002 A相电压", "0418001 A相电压"}) {
        std::smatch summary, on_card;
        ASSERT_TRUE(std::regex_search(
            page, summary,
            std::regex(
                std::string(R"re(class="summary-alarm[^"]*" data-device="12" data-key=")re") + key +
                R"re(">.*?class="summary-since">since ([^<]+)<)re")))
            << key;
        ASSERT_TRUE(
            std::regex_search(page, on_card,
                              std::regex(std::string(R"re(class="alarm [^"]*" data-key=")re") +
                                         key + R"re(">.*?\(since ([^)]+)\))re")))
            << key;
        EXPECT_EQ(summary[1].str(), on_card[1].str()) << key;
    }
    for (const auto& [w, h] : {std::pair{1366, 900}, std::pair{390, 844}}) {
        const std::filesystem::path shot = browser.screenshot(url, "alarm-summary", w, h);
        ASSERT_NE(shot, "");
        EXPECT_GT(std::filesystem::file_size(shot), 10000u);
    }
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

    if (browser.found()) {
        const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/";
        const std::string page = browser.dom(url, "chromium-dead");
        ASSERT_NE(page, "");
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
    ASSERT_NO_FATAL_FAILURE(run_devhost());
    // The alarms come with the snapshot the server reads, a moment after
    // the restore itself.
    ASSERT_TRUE(eventually(
        [&] {
            const Json::Value d = device();
            return d["stale"].asBool() && d["restored"].asBool() && !d["alarms"].empty();
        },
        20s))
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
            volts = v["value"].asDouble() == 246.0 && v["unit"] == "V" && v["group"] == "A";
    }
    EXPECT_TRUE(volts) << d.toStyledString();
    EXPECT_EQ(d["alarms"][0]["key"], "0418001 A相电压");
    EXPECT_FALSE(d["alarms"][0]["since"].asString().empty());
    EXPECT_EQ(json(http_get(port, "/api/v1/devices").body)["devices"][0]["data_id"], 12);

    const HttpAnswer as_json = http_get(port, "/api/v1/devices/12/history?since=2000-01-01");
    ASSERT_EQ(as_json.status, 200);
    const Json::Value records = json(as_json.body);
    ASSERT_GT(records.size(), 3u) << as_json.body.substr(0, 400);
    EXPECT_EQ(records[records.size() - 1]["snapshot"]["A相电压"].asDouble(), 246.0);
    const HttpAnswer csv = http_get(port, "/api/v1/devices/12/history?format=csv");
    ASSERT_EQ(csv.status, 200);
    EXPECT_EQ(csv.body.compare(0, 13, "data_id,time,"), 0) << csv.body.substr(0, 200);
    EXPECT_EQ(http_get(port, "/api/v1/devices/12/history?since=2099-01-01").body, "[]\n");

    // Every time the API writes carries its offset from UTC, in one form.
    const std::string rfc3339 = R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d\d:\d\d)";
    const Json::Value list = json(http_get(port, "/api/v1/devices").body);
    for (const Json::Value& t : {list["time"], d["last_update"], d["snapshot"]["time"],
                                 d["alarms"][0]["since"], records[0]["time"]}) {
        EXPECT_TRUE(std::regex_match(t.asString(), std::regex(rfc3339))) << t;
    }
    EXPECT_TRUE(std::regex_search(d["alarm_changes"][0].asString(),
                                  std::regex("^" + rfc3339 + " RAISED  0418001 A相电压: ")))
        << d["alarm_changes"];
    EXPECT_TRUE(std::regex_search(csv.body, std::regex("\n12," + rfc3339 + ","))) << csv.body;
    // A stored record's snapshot shows its own time, not the question's.
    EXPECT_EQ(records[0]["snapshot"]["更新时间"], records[0]["time"]);
    EXPECT_EQ(records[records.size() - 1]["snapshot"]["更新时间"],
              records[records.size() - 1]["time"]);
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
    // Silent ones hold no slot that a client with a request needs: pushed
    // out to make room for it, or cut off once their first request's time
    // is up, having been told nothing else.
    for (int i = 0; i < 2; ++i) silent.push_back(http_connect(port));
    EXPECT_EQ(http_get(port, "/metrics").status, 200) << "eight silent ones make room";
    for (const int fd : silent) {
        const std::string got = http_read_all(fd, 10s);
        EXPECT_TRUE(got.empty() || got.rfind("HTTP/1.1 503 ", 0) == 0) << got;
        char c = 0;
        const ssize_t n = ::recv(fd, &c, 1, MSG_DONTWAIT);
        EXPECT_TRUE(n == 0 || (n < 0 && errno != EAGAIN)) << "closed by devhost";
        ::close(fd);
    }
    // Clients that have been served keep their slots: with every one so
    // held, the next client is told so at once.
    std::vector<int> held;
    for (int i = 0; i < 8; ++i) {
        held.push_back(http_connect(port));
        EXPECT_EQ(head_kept_alive(held.back()).rfind("HTTP/1.1 200 ", 0), 0u);
    }
    const auto asked = std::chrono::steady_clock::now();
    EXPECT_EQ(http_get(port, "/metrics").status, 503) << "those beyond max_clients";
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 1s) << "are told so at once";
    for (const int fd : held) ::close(fd);
    EXPECT_TRUE(eventually([&] { return http_get(port, "/api/v1/devices/12").status == 200; }, 5s));
}

// 32 slots: clients without the token, however they behave, leave a
// client that has it served every time, each request on a new connection,
// whether its request comes with the connection or a moment after it (its
// connection then the oldest unheard one, its request not read yet when the
// next newcomer needs room). To devhost a client that pauses among 2,000
// idle ones looks like one more of them, so that one asks at once.
TEST_F(DevhostWeb, ClientsWithoutTheTokenLockOutNoClientThatHasIt) {
    const std::string token = "tk-slots-for-the-ones-that-have-it";
    work.write("http.token", token + "\n");
    ASSERT_NO_FATAL_FAILURE(
        start(R"({"listen": "127.0.0.1:0", "token_file": "http.token", "max_clients": 32})"));
    const std::string authorized = "Authorization: Bearer " + token + "\r\n";
    ASSERT_EQ(http_get(port, "/metrics", authorized).status, 200);
    const struct {
        const char* attack;
        int connections;
        std::string opening, again;
        std::chrono::milliseconds period, pause;
    } attacks[] = {
        {"tokenless keep-alive", 32, "HEAD /metrics HTTP/1.1\r\nHost: d\r\n\r\n",
         "HEAD /metrics HTTP/1.1\r\nHost: d\r\n\r\n", 1000ms, 30ms},
        {"slowloris", 40, "GET /metrics HTTP/1.1\r\nHost: d\r\n", "X-Slow: 1\r\n", 500ms, 30ms},
        {"idle", 2000, "", "", 0ms, 0ms},
    };
    for (const auto& a : attacks) {
        SCOPED_TRACE(a.attack);
        const HostileClients hostile(port, a.connections, a.opening, a.again, a.period);
        ASSERT_TRUE(eventually([&] { return hostile.connected() == a.connections; }, 5s))
            << hostile.connected();
        std::this_thread::sleep_for(300ms);
        std::map<int, int> statuses;
        // Served, not quickly: on a loaded machine (the whole suite at once)
        // an answer can take a second or two, a client locked out gets 503
        // or none at all.
        for (int i = 0; i < 40; ++i) {
            const auto pause = i % 2 == 0 ? 0ms : a.pause;
            ++statuses[status_asked_after(port, "/metrics", authorized, pause)];
            std::this_thread::sleep_for(25ms);
        }
        EXPECT_EQ(statuses[200], 40)
            << statuses[503] << " told busy, " << statuses[0] << " unanswered";
        if (a.period.count() > 0) {
            EXPECT_GT(hostile.closed_by_devhost(), 0) << "cut off after a 401 or its deadline";
        }
    }
}

// devhost may open 300 descriptors. A web server that may hold more than
// are left beside the link and the control socket is refused at the start,
// saying how many fit; with that many, 400 clients holding connections
// starve neither the control socket nor a meter that comes back.
TEST_F(DevhostWeb, HttpClientsTakeNoDescriptorTheLinksOrTheControlSocketNeed) {
    descriptors = 300;
    meter =
        std::make_unique<simtest::SimProcess>(std::vector<std::string>{"--tcp", "0", "--no-noise"});
    meter_port = meter->port();
    const auto configure = [&](int max_clients) {
        work.write("controller.json", R"({"control_socket": "ctl.sock",
          "http": {"listen": "127.0.0.1:0", "max_clients": )" +
                                          std::to_string(max_clients) + R"(},
          "devices": [{"type": "yd2010", "data_id": 12, "interval_ms": 50,
            "settings": {"tcp": "127.0.0.1:)" +
                                          std::to_string(meter_port) + R"("}}]})");
    };
    configure(1000);
    const std::regex refusal(
        "controller.json: http.max_clients: 1000 clients do not fit beside 1 link: .*give at "
        "most ([0-9]+), or raise the limit \\(LimitNOFILE=");
    // Without a refusal, what was asked for is what the clients below meet.
    int clients = 1000;
    const std::vector<std::vector<std::string>> commands = {
        {"check", path("controller.json")}, {"run", path("controller.json"), "--seconds", "3"}};
    for (const auto& command : commands) {
        ChildProcess refused(devhost_command(command), path(command[0] + ".out"),
                             path(command[0] + ".err"));
        EXPECT_EQ(refused.wait(20s), 2) << command[0];
        const std::string err = refused.err();
        std::smatch most;
        if (std::regex_search(err, most, refusal)) {
            clients = std::stoi(most[1]);
        } else {
            ADD_FAILURE() << command[0] << " is not refused: " << err;
        }
    }
    configure(clients);
    ASSERT_NO_FATAL_FAILURE(run_devhost());
    ASSERT_TRUE(eventually([&] { return cycles() > 3; }, 10s)) << devhost->err();

    // Served and kept alive, asking again every second: as many as there
    // are slots hold theirs for good, and the rest keep coming.
    const std::string ask = "HEAD /metrics HTTP/1.1\r\nHost: d\r\n\r\n";
    const HostileClients holding(port, 400, ask, ask, 1000ms);
    ASSERT_TRUE(eventually([&] { return holding.connected() == 400; }, 5s)) << holding.connected();
    // The meter as the control socket tells of it; null without an answer.
    const auto ctl_status = [&] {
        const DevhostRun r = ::run_devhost(work, {"ctl", path("ctl.sock"), "status"}, 5s);
        return r.status == 0 ? json(r.out)[0] : Json::Value();
    };
    EXPECT_GT(ctl_status()["cycles"].asUInt64(), 0u) << "the control socket answers";
    meter.reset();
    ASSERT_TRUE(eventually([&] { return ctl_status()["failed_in_a_row"].asInt() >= 1; }, 10s));
    meter = std::make_unique<simtest::SimProcess>(
        std::vector<std::string>{"--tcp", std::to_string(meter_port), "--no-noise"});
    const std::uint64_t before = ctl_status()["cycles"].asUInt64();
    EXPECT_TRUE(eventually([&] { return ctl_status()["cycles"].asUInt64() >= before + 20; }, 10s))
        << "the meter is polled again: " << ctl_status().toStyledString();
    EXPECT_EQ(ctl_status()["failed_in_a_row"], 0);
    EXPECT_EQ(devhost->err().find("Too many open files"), std::string::npos) << devhost->err();
}

// The web server and the control socket wait on one loop: control clients
// that connect and never finish their line cost devhost no thread, and
// neither the web server nor another control client waits behind them.
TEST_F(DevhostWeb, StalledControlClientsTakeNoThreadAndDelayNoOtherClient) {
    meter =
        std::make_unique<simtest::SimProcess>(std::vector<std::string>{"--tcp", "0", "--no-noise"});
    work.write("controller.json", R"({"control_socket": "ctl.sock",
      "http": {"listen": "127.0.0.1:0"},
      "devices": [{"type": "yd2010", "data_id": 12, "interval_ms": 50,
        "settings": {"tcp": "127.0.0.1:)" +
                                      std::to_string(meter->port()) + R"("}}]})");
    ASSERT_NO_FATAL_FAILURE(run_devhost());
    ASSERT_TRUE(eventually([&] { return cycles() > 0; }, 10s)) << devhost->err();
    const auto threads = [&] {
        const auto tasks = std::filesystem::path("/proc") / std::to_string(devhost->pid()) / "task";
        const auto all = std::filesystem::directory_iterator(tasks);
        return std::distance(begin(all), end(all));
    };
    const auto ctl_status = [&] {
        const DevhostRun r = ::run_devhost(work, {"ctl", path("ctl.sock"), "status"}, 5s);
        return r.status == 0 ? json(r.out)[0] : Json::Value();
    };
    ASSERT_GT(ctl_status()["cycles"].asUInt64(), 0u) << devhost->err();
    const auto before = threads();

    std::vector<int> stalled;
    for (int i = 0; i < 20; ++i) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::strncpy(a.sun_path, path("ctl.sock").c_str(), sizeof a.sun_path - 1);
        ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0) << i;
        ASSERT_EQ(::send(fd, R"({"op": )", 7, MSG_NOSIGNAL), 7);
        stalled.push_back(fd);
    }
    // Accepted in order: once the request after them is answered, every
    // stalled one has been taken in.
    const auto asked = std::chrono::steady_clock::now();
    EXPECT_GT(ctl_status()["cycles"].asUInt64(), 0u) << "a control client behind them";
    EXPECT_EQ(http_get(port, "/api/v1/devices/12").status, 200);
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 1s) << "served without waiting";
    EXPECT_LE(threads(), before) << "devhost took a thread for each stalled control client";
    for (const int fd : stalled) ::close(fd);
}

// A control request waits for its link between two exchanges, here for a
// meter that takes the connection and never answers; the loop it came in
// on serves the web server meanwhile.
TEST_F(DevhostWeb, AControlRequestWaitingForItsLinkDelaysNoWebRequest) {
    const int silent = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof a;
    ASSERT_EQ(::bind(silent, reinterpret_cast<sockaddr*>(&a), size), 0);
    ASSERT_EQ(::listen(silent, 4), 0);
    ASSERT_EQ(::getsockname(silent, reinterpret_cast<sockaddr*>(&a), &size), 0);
    work.write("controller.json", R"({"control_socket": "ctl.sock",
      "http": {"listen": "127.0.0.1:0"},
      "devices": [{"type": "yd2010", "data_id": 12, "interval_ms": 50,
        "settings": {"tcp": "127.0.0.1:)" +
                                      std::to_string(ntohs(a.sin_port)) +
                                      R"(", "timeout_ms": 1500}}]})");
    ASSERT_NO_FATAL_FAILURE(run_devhost());
    ChildProcess asking(devhost_command({"ctl", path("ctl.sock"), "12", "801"}), path("ctl.out"),
                        path("ctl.err"));
    std::this_thread::sleep_for(300ms);  // the request in, its link in the middle of a timeout
    const auto asked = std::chrono::steady_clock::now();
    EXPECT_EQ(http_get(port, "/api/v1/devices/12").status, 200);
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 500ms) << "the web server waited";
    EXPECT_NE(asking.wait(15s), -1) << "the request is answered in the end";
    ::close(silent);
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

// The controller keeps India's time (+05:30, the zone of none of the
// browsers) and has stored a record a minute for the last 50 minutes, five
// of them missed, and one three hours ago. The page's plot of the last hour
// is the same in every browser: the controller's wall clock on its axis,
// the hour by the controller's clock, the missed minutes a gap.
TEST_F(DevhostWeb, ThePlotRunsOnTheControllersClockInEveryBrowsersZone) {
    if (!browser.found())
        GTEST_SKIP() << "Debian's chromium is not installed (scripts/install-deps.sh)";
    const long offset = 5 * 3600 + 30 * 60;
    const TimeZone controller("<+0530>-5:30");
    const std::int64_t now = std::time(nullptr);
    std::size_t in_the_hour = 0;
    {
        devhost::HistoryStore store(path("history.sqlite"), 1000);
        std::vector<devhost::NewRecord> batch = {
            {12, 5156, record_at(now - 3 * 3600, offset), "yd2010"}};
        for (int minutes = 50; minutes >= 1; --minutes) {
            if (minutes >= 26 && minutes <= 30) continue;
            batch.push_back({12, 5156, record_at(now - minutes * 60, offset), "yd2010"});
            ++in_the_hour;
        }
        store.save_batch(batch);
    }
    // A cycle a minute: the live snapshot, and no gap after the stored ones.
    // Room for the three browsers' connections at once.
    ASSERT_NO_FATAL_FAILURE(start(R"({"listen": "127.0.0.1:0", "max_clients": 32})", {}, 60000));
    ASSERT_TRUE(eventually([&] { return cycles() >= 1; }, 20s)) << devhost->err();

    const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/";
    const std::vector<const char*> zones = {"UTC", "Asia/Shanghai", "America/New_York"};
    std::vector<std::unique_ptr<ChildProcess>> browsers;
    for (std::size_t i = 0; i < zones.size(); ++i) {
        const TimeZone browser_zone(zones[i]);
        const std::string n = std::to_string(i);
        std::vector<std::string> argv = browser.argv("chromium-" + n);
        argv.insert(argv.end(), {"--dump-dom", url});
        browsers.push_back(
            std::make_unique<ChildProcess>(argv, path("dom-" + n + ".html"), path("err-" + n)));
    }
    const std::string first = wall_text(now - 50 * 60, offset);
    const std::string last_stored = wall_text(now - 60, offset);
    std::set<std::string> browser_hours;
    for (std::size_t i = 0; i < zones.size(); ++i) {
        SCOPED_TRACE(zones[i]);
        ASSERT_EQ(browsers[i]->wait(60s), 0) << browsers[i]->err();
        const std::string page = browsers[i]->out();
        // The stored records of the hour and the live ones after them; not
        // the one three hours ago.
        const int points = std::atoi(plot_attribute(page, "data-points").c_str());
        EXPECT_GT(points, static_cast<int>(in_the_hour)) << page;
        EXPECT_LE(points, static_cast<int>(in_the_hour) + 4) << page;
        EXPECT_EQ(plot_attribute(page, "data-first"), first) << page;
        EXPECT_GE(plot_attribute(page, "data-last"), last_stored) << page;
        EXPECT_EQ(plot_attribute(page, "data-gaps"), "1") << "the five missed minutes";
        // Asked for by the controller's clock, with its offset.
        const std::string window = plot_attribute(page, "data-window");
        std::smatch w;
        ASSERT_TRUE(
            std::regex_match(window, w, std::regex(R"re((\S{19})\+05:30/(\S{19})\+05:30)re")))
            << window;
        EXPECT_GE(w[1].str(), wall_text(now - 3600 - 5, offset)) << window;
        EXPECT_LE(w[1].str(), wall_text(now - 3600 + 120, offset)) << window;
        EXPECT_NE(page.find("controller time, UTC+05:30"), std::string::npos) << page;
        // The axis's labels are the controller's wall clock.
        const std::regex tick(R"re(dygraph-axis-label-x">([0-9]{2}:[0-9]{2})<)re");
        int ticks = 0;
        for (auto it = std::sregex_iterator(page.begin(), page.end(), tick);
             it != std::sregex_iterator(); ++it, ++ticks) {
            const int at = minute_of_day("0000-00-00T" + (*it)[1].str());
            const int from = minute_of_day(first) - 15;
            const int span = 50 + 30;
            EXPECT_LE(((at - from) % 1440 + 1440) % 1440, span)
                << (*it)[1].str() << " of " << first;
        }
        EXPECT_GE(ticks, 2) << page;
        // The page's own clock shows the browser's zone.
        std::smatch own;
        if (std::regex_search(page, own, std::regex(R"re(id="updated">updated ([0-9]+):)re"))) {
            browser_hours.insert(own[1]);
        }
    }
    EXPECT_EQ(browser_hours.size(), zones.size()) << "each browser kept its own zone";
}

// A meter polled five times a second stores five records a second, each
// with its second's time: one second after another is no record missed,
// and the plot draws them as one line.
TEST_F(DevhostWeb, AFastMetersRecordsOfOneSecondAfterAnotherAreNoGap) {
    if (!browser.found())
        GTEST_SKIP() << "Debian's chromium is not installed (scripts/install-deps.sh)";
    const std::int64_t now = std::time(nullptr);
    const long offset = 0;
    const TimeZone controller("UTC");
    {
        devhost::HistoryStore store(path("history.sqlite"), 1000);
        std::vector<devhost::NewRecord> batch;
        for (int seconds = 60; seconds >= 1; --seconds) {
            for (int i = 0; i < 5; ++i)
                batch.push_back({12, 5156, record_at(now - seconds, offset), "yd2010"});
        }
        store.save_batch(batch);
    }
    ASSERT_NO_FATAL_FAILURE(start(R"({"listen": "127.0.0.1:0"})", {}, 200));
    ASSERT_TRUE(eventually([&] { return cycles() >= 1; }, 20s)) << devhost->err();
    const std::string page = browser.dom("http://127.0.0.1:" + std::to_string(port) + "/");
    ASSERT_NE(page, "");
    EXPECT_GE(std::atoi(plot_attribute(page, "data-points").c_str()), 300) << page;
    EXPECT_EQ(plot_attribute(page, "data-gaps"), "0") << page;
}

// A day of records at one each 20 s, one of them a spike to 400 V, stored
// with their summary as the controller stores them: the day thinned to
// 2,000 points of the field asked for is its 1,440 minutes, a small gzip
// reply that keeps the spike, the page's files are kept by the browser for
// good under their hashed names, and the page plots the day from the
// thinned reply, the store's extent beside the range. A day at one a
// second is bench/history_day_bench.cpp's: its decoding alone would take
// the suite's seconds.
TEST_F(DevhostWeb, ADayOfHistoryLoadsThinnedCompressedAndKeepsItsSpike) {
    const TimeZone controller("UTC");
    const std::int64_t now = std::time(nullptr);
    const std::int64_t day = 86400;
    const std::int64_t step = 20;
    const std::int64_t records = day / step;
    const std::int64_t spike = now - day + 2000 * step;
    {
        devhost::HistoryStore store(path("history.sqlite"), 100000);
        devhost::RecordDecoder summary(YD2010_PLUGIN_DIR);
        store.summarise_with(devhost::record_number_reader(summary));
        std::vector<devhost::NewRecord> batch;
        batch.reserve(records);
        for (std::int64_t t = now - day + step; t <= now; t += step) {
            const double wave = 300 * std::sin(static_cast<double>(t % 3600) / 3600 * 6.283);
            const auto volts = static_cast<std::uint16_t>(t == spike ? 40000 : 23000 + wave);
            batch.push_back({7, 5156, record_at(t, 0, volts), "yd2010"});
        }
        store.save_batch(batch);
    }
    ASSERT_NO_FATAL_FAILURE(serve_history_alone());
    const std::string range = "since=" + std::to_string(now - day + 1) +
                              "&until=" + std::to_string(now) + "&fields=" + url_encoded("A相电压");
    const auto asked = std::chrono::steady_clock::now();
    const HttpAnswer gz = http_get(port, "/api/v1/devices/7/history?" + range + "&points=2000",
                                   "Accept-Encoding: gzip, deflate\r\n", 60s);
    const auto took = std::chrono::steady_clock::now() - asked;
    ASSERT_EQ(gz.status, 200) << gz.body;
    EXPECT_NE(gz.headers.find("Content-Encoding: gzip"), std::string::npos) << gz.headers;
    EXPECT_NE(gz.headers.find("Vary: Accept-Encoding"), std::string::npos) << gz.headers;
    const std::string body = gunzipped(gz.body);
    ASSERT_NE(body, "") << "one whole gzip member";
    EXPECT_LT(gz.body.size(), 100000u) << "compressed";
    std::printf("a day thinned: %zu bytes gzip (%zu plain) in %lld ms\n", gz.body.size(),
                body.size(),
                static_cast<long long>(
                    std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
    const Json::Value thinned = json(body);
    EXPECT_EQ(thinned["records"].asInt64(), records);
    EXPECT_TRUE(thinned["thinned"].asBool());
    EXPECT_EQ(thinned["fields"], json(R"(["A相电压"])"));
    const Json::Value& points = thinned["points"];
    EXPECT_GE(points.size(), 1440u) << "a point a minute";
    EXPECT_LE(points.size(), 1441u) << "the range's ends in minutes of their own";
    int spikes = 0;
    for (const Json::Value& p : points) {
        if (p["max"][0].asDouble() == 400.0) {
            ++spikes;
            EXPECT_LE(p["first"].asString(), wall_text(spike, 0) + "+00:00");
            EXPECT_GE(p["last"].asString(), wall_text(spike, 0) + "+00:00");
            EXPECT_LT(p["mean"][0].asDouble(), 320.0) << "one record of several";
        }
        EXPECT_GE(p["min"][0].asDouble(), 226.9);
    }
    EXPECT_EQ(spikes, 1);
    // Without gzip asked, plain; the CSV of a thinning of the spike's quarter
    // of an hour.
    const std::string around = "since=" + std::to_string(spike - 500 * step) +
                               "&until=" + std::to_string(spike + 500 * step - 1) +
                               "&fields=" + url_encoded("A相电压");
    const HttpAnswer plain = http_get(port, "/api/v1/devices/7/history?" + around + "&points=2000");
    EXPECT_EQ(plain.headers.find("Content-Encoding"), std::string::npos) << plain.headers;
    EXPECT_FALSE(json(plain.body)["thinned"].asBool()) << "1000 records in 2000 points";
    EXPECT_EQ(json(plain.body)["points"].size(), 1000u);
    const HttpAnswer csv =
        http_get(port, "/api/v1/devices/7/history?" + around + "&points=10&format=csv");
    EXPECT_EQ(csv.body.substr(0, csv.body.find('\n')),
              "data_id,time,first,last,records,A相电压 min,A相电压 mean,A相电压 max");
    EXPECT_NE(csv.body.find(",400\n"), std::string::npos) << csv.body;

    const Json::Value extent = json(http_get(port, "/api/v1/devices/7/history/extent").body);
    EXPECT_EQ(extent["records"].asInt64(), records);
    EXPECT_EQ(extent["oldest"].asString(), wall_text(now - day + step, 0) + "+00:00");
    EXPECT_EQ(extent["newest"].asString(), wall_text(now, 0) + "+00:00");
    // 10000 rows kept, at the device's interval of a second.
    EXPECT_EQ(extent["keep_rows"].asInt64(), 10000);
    EXPECT_EQ(extent["keeps_seconds"].asInt64(), 10000);

    for (const std::string& bad :
         {std::string("points=0"), std::string("points=2k"), std::string("fields=nothing"),
          "fields=" + url_encoded("A相电压,A相电压"), std::string("fields=")}) {
        const HttpAnswer a = http_get(port, "/api/v1/devices/7/history?" + bad);
        EXPECT_EQ(a.status, 400) << bad << ": " << a.body;
    }

    // The page names its files by their hash; those are kept for good,
    // the page and the plain names asked for each time.
    const HttpAnswer index = http_get(port, "/", "Accept-Encoding: gzip\r\n");
    EXPECT_NE(index.headers.find("Cache-Control: no-store"), std::string::npos) << index.headers;
    const std::string html = gunzipped(index.body);
    std::smatch script;
    ASSERT_TRUE(std::regex_search(
        html, script, std::regex(R"re(src="(/dygraphs/dygraph\.[0-9a-f]{12}\.min\.js)")re")))
        << html;
    const HttpAnswer library = http_get(port, script[1], "Accept-Encoding: gzip\r\n");
    EXPECT_NE(library.headers.find("Cache-Control: public, max-age=31536000, immutable"),
              std::string::npos)
        << library.headers;
    EXPECT_LT(library.body.size(), 60000u) << "the plotting library compressed";
    const HttpAnswer old = http_get(port, "/dygraphs/dygraph.min.js");
    EXPECT_EQ(gunzipped(library.body), old.body) << "the plain name still answers";
    EXPECT_NE(old.headers.find("Cache-Control: no-store"), std::string::npos) << old.headers;

    if (!browser.found()) return;
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/";
    // The page opened on its longest range, as a bookmark keeps it.
    const auto opened = std::chrono::steady_clock::now();
    const std::string page = browser.dom(url + "?range=86400", "chromium-day");
    const auto loaded = std::chrono::steady_clock::now() - opened;
    ASSERT_NE(page, "");
    std::printf("the page with a day of history: chromium %lld ms, the plot %s ms\n",
                static_cast<long long>(
                    std::chrono::duration_cast<std::chrono::milliseconds>(loaded).count()),
                plot_attribute(page, "data-load-ms").c_str());
    const int drawn = std::atoi(plot_attribute(page, "data-points").c_str());
    EXPECT_GE(drawn, 300) << page;
    EXPECT_LE(drawn, 2000 + 3) << "the thinned points and the live ones";
    EXPECT_NE(page.find("<canvas"), std::string::npos) << "dygraphs drew the plot";
    EXPECT_TRUE(std::regex_search(
        page,
        std::regex(
            R"re(id="plot-status">plotted: [0-9]{4} records of this range in [0-9]+ points<)re")))
        << page;
    EXPECT_NE(page.find("stored: " + std::to_string(records) + " records, " +
                        wall_text(now - day + step, 0).replace(10, 1, " ")),
              std::string::npos)
        << page;
    std::smatch link;
    ASSERT_TRUE(std::regex_search(page, link, std::regex(R"re(id="plot-csv" href="([^"]+)")re")))
        << page;
    const std::string csv_link = std::regex_replace(link[1].str(), std::regex("&amp;"), "&");
    EXPECT_NE(csv_link.find("format=csv"), std::string::npos) << csv_link;
    EXPECT_NE(csv_link.find("since="), std::string::npos) << csv_link;
    EXPECT_NE(csv_link.find("fields=" + url_encoded("A相电压,B相电压,C相电压")), std::string::npos)
        << csv_link;
    for (const auto& [w, h] : {std::pair{1366, 900}, std::pair{390, 844}}) {
        const std::filesystem::path shot =
            browser.screenshot(url + "?range=86400", "history-day", w, h);
        ASSERT_NE(shot, "");
        EXPECT_GT(std::filesystem::file_size(shot), 10000u);
    }
}

// A meter polled every 10 s in Berlin through the night the clocks go back,
// importing 7.2 kWh and exporting 3.6 kWh an hour, reset at 00:30 and not
// read from 03:00 to 03:30: its energy per hour and per day, as stored in a
// real history file and read by devhost over HTTP.
TEST_F(DevhostWeb, EnergyPerHourAndPerDayComesFromTheStoredCounters) {
    const TimeZone controller(bounds::kBerlin);
    std::string why;
    const auto local = [&](const char* text) {
        return *devhost::parse_time_bound(text, devhost::BoundEnd::Since, why);
    };
    const std::int64_t first = local("2024-10-26 22:00:00");
    const std::int64_t reset = local("2024-10-27 00:30:00");
    const std::int64_t gap_from = local("2024-10-27 03:00:00+01:00");
    const std::int64_t last = local("2024-10-27 04:00:00");
    {
        devhost::HistoryStore store(path("history.sqlite"), 100000);
        std::vector<devhost::NewRecord> batch;
        for (std::int64_t t = first; t <= last; t += 10) {
            if (t > gap_from && t < gap_from + 1800) continue;
            const auto i = static_cast<std::uint32_t>((t - first) / 10);
            const auto at_reset = static_cast<std::uint32_t>((reset - first) / 10);
            batch.push_back(
                energy_record(12, t, t < reset ? 50000 + i : i - at_reset, 1000 + i / 2));
        }
        store.save_batch(batch);
    }
    work.write("controller.json", R"({"history": "history.sqlite",
      "http": {"listen": "127.0.0.1:0"},
      "devices": [{"type": "yd2010", "data_id": 12, "interval_ms": 10000,
        "settings": {"tcp": "127.0.0.1:1"}}]})");
    ASSERT_NO_FATAL_FAILURE(run_devhost());

    struct Bucket {
        const char* start;
        const char* end;
        int seconds;
        double imported, exported;
        int covered;
        int resets;
    };
    const auto expect = [&](const std::string& query, const std::vector<Bucket>& expected) {
        SCOPED_TRACE(query);
        const HttpAnswer a = http_get(port, "/api/v1/devices/12/energy?" + query);
        ASSERT_EQ(a.status, 200) << a.body;
        const Json::Value e = json(a.body);
        EXPECT_EQ(e["units"]["imported"], "kWh");
        EXPECT_EQ(e["units"]["exported"], "kWh");
        EXPECT_EQ(e["units"]["reactive_imported"], "kvarh");
        EXPECT_EQ(e["counters"][0]["name"], "正向有功电能");
        ASSERT_EQ(e["buckets"].size(), expected.size()) << a.body;
        for (Json::ArrayIndex i = 0; i < expected.size(); ++i) {
            const Json::Value& b = e["buckets"][i];
            const Bucket& x = expected[i];
            SCOPED_TRACE(x.start);
            EXPECT_EQ(b["start"], x.start);
            EXPECT_EQ(b["end"], x.end);
            EXPECT_EQ(b["seconds"], x.seconds);
            EXPECT_NEAR(b["imported"].asDouble(), x.imported, 1e-9);
            EXPECT_NEAR(b["exported"].asDouble(), x.exported, 1e-9);
            EXPECT_EQ(b["covered_seconds"], x.covered);
            EXPECT_NEAR(b["complete"].asDouble(), static_cast<double>(x.covered) / x.seconds, 1e-3);
            EXPECT_EQ(b["resets"]["imported"].asInt(), x.resets);
        }
    };
    expect("bucket=hour&since=2024-10-27&until=2024-10-27%2003:00",
           {{"2024-10-27T00:00:00+02:00", "2024-10-27T01:00:00+02:00", 3600, 7.18, 3.6, 3600, 1},
            {"2024-10-27T01:00:00+02:00", "2024-10-27T02:00:00+02:00", 3600, 7.2, 3.6, 3600, 0},
            {"2024-10-27T02:00:00+02:00", "2024-10-27T02:00:00+01:00", 3600, 7.2, 3.6, 3600, 0},
            {"2024-10-27T02:00:00+01:00", "2024-10-27T03:00:00+01:00", 3600, 7.2, 3.6, 3600, 0},
            {"2024-10-27T03:00:00+01:00", "2024-10-27T04:00:00+01:00", 3600, 7.2, 3.6, 1800, 0}});
    expect(
        "bucket=day",
        {{"2024-10-26T00:00:00+02:00", "2024-10-27T00:00:00+02:00", 86400, 14.4, 7.2, 7200, 0},
         {"2024-10-27T00:00:00+02:00", "2024-10-28T00:00:00+01:00", 90000, 35.98, 18, 16200, 1}});
    for (const char* bad : {"bucket=week", "since=yesterday", "step=10"}) {
        const HttpAnswer a = http_get(port, std::string("/api/v1/devices/12/energy?") + bad);
        EXPECT_EQ(a.status, 400) << bad << ": " << a.body;
    }
    EXPECT_EQ(http_get(port, "/api/v1/devices/13/energy").status, 404);
}

// The last three hours of a meter importing 7.2 kWh and exporting 3.6 kWh
// an hour, stored every 10 s: the page's chart has a bar of each for each
// hour, the hours wholly recorded at their full height, and the numbers
// in their titles and in the table.
TEST_F(DevhostWeb, TheEnergyChartHasABarOfEachDirectionForEachHour) {
    if (!browser.found())
        GTEST_SKIP() << "Debian's chromium is not installed (scripts/install-deps.sh)";
    const TimeZone controller("UTC");
    const std::int64_t now = std::time(nullptr);
    const std::int64_t first = now - 3 * 3600;
    const std::int64_t last = now - 10;
    {
        devhost::HistoryStore store(path("history.sqlite"), 10000);
        std::vector<devhost::NewRecord> batch;
        for (std::int64_t t = first; t <= last; t += 10) {
            const auto i = static_cast<std::uint32_t>((t - first) / 10);
            batch.push_back(energy_record(12, t, 40000 + i, 100 + i / 2));
        }
        store.save_batch(batch);
    }
    work.write("controller.json", R"({"history": "history.sqlite",
      "http": {"listen": "127.0.0.1:0"},
      "devices": [{"type": "yd2010", "data_id": 12, "interval_ms": 10000,
        "settings": {"tcp": "127.0.0.1:1"}}]})");
    ASSERT_NO_FATAL_FAILURE(run_devhost());
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/#energy";
    const std::string page = browser.dom(url);
    ASSERT_NE(page, "");

    const std::int64_t first_hour = first - first % 3600;
    const auto hours = static_cast<std::size_t>((last - last % 3600 - first_hour) / 3600 + 1);
    std::smatch bars;
    ASSERT_TRUE(
        std::regex_search(page, bars, std::regex(R"re(id="energy-chart" data-bars="(\d+)")re")))
        << page;
    EXPECT_EQ(std::stoul(bars[1]), hours) << page;
    // Each bar: its direction, its hour and its value.
    std::map<std::string, std::vector<std::string>> drawn;
    const std::regex bar(
        R"re(<rect [^>]*class="bar (imported|exported)( partial)?" data-key="\w+" data-start="([^"]+)" data-value="([^"]+)")re");
    for (auto it = std::sregex_iterator(page.begin(), page.end(), bar);
         it != std::sregex_iterator(); ++it) {
        drawn[(*it)[1]].push_back((*it)[3].str() + " " + (*it)[4].str() + (*it)[2].str());
    }
    ASSERT_EQ(drawn["imported"].size(), hours) << page;
    ASSERT_EQ(drawn["exported"].size(), hours) << page;
    // The hour after the first is whole; the first and the last are partial.
    const std::string second_hour = wall_text(first_hour + 3600, 0) + "+00:00";
    EXPECT_EQ(drawn["imported"][1], second_hour + " 7.2") << page;
    EXPECT_EQ(drawn["exported"][1], second_hour + " 3.6") << page;
    EXPECT_NE(drawn["imported"].front().find(" partial"), std::string::npos);
    EXPECT_NE(drawn["imported"].back().find(" partial"), std::string::npos);
    EXPECT_NE(page.find("<title>" + second_hour + " to "), std::string::npos) << page;
    EXPECT_NE(page.find("imported 7.2 kWh\nexported 3.6 kWh"), std::string::npos) << page;
    EXPECT_TRUE(std::regex_search(
        page,
        std::regex(R"re(<tr class=""><td title="[^"]*">)re" +
                   wall_text(first_hour + 3600, 0).replace(10, 1, " ").substr(0, 16) +
                   R"re(\+00:00</td><td class="value">7.2</td><td class="value">3.6</td>)re")))
        << page;

    for (const auto& [w, h] : {std::pair{1366, 900}, std::pair{390, 844}}) {
        const std::filesystem::path shot = browser.screenshot(url, "energy", w, h);
        ASSERT_NE(shot, "");
        EXPECT_GT(std::filesystem::file_size(shot), 10000u);
    }
}

// The same bounds as `devhost history` takes (history_command_test.cpp), on
// the same records, over HTTP.
TEST_F(DevhostWeb, HistoryBoundsAreReadAsTheCommandLineReadsThem) {
    const TimeZone controller(bounds::kZone);
    bounds::fill_history(path("history.sqlite"));
    ASSERT_NO_FATAL_FAILURE(serve_history_alone());
    std::vector<std::string> written;
    for (std::size_t i = 0; i < bounds::stored().size(); ++i) written.push_back(bounds::written(i));
    expect_selected(bounds::cases(), written);
    for (const char* bad : bounds::refused()) {
        for (const std::string name : {"since", "until"}) {
            const HttpAnswer a =
                http_get(port, "/api/v1/devices/7/history?" + name + "=" + url_encoded(bad));
            EXPECT_EQ(a.status, 400) << name << "=" << bad;
            EXPECT_NE(a.body.find(name + ": \"" + bad + "\" is no time ("), std::string::npos)
                << a.body;
            EXPECT_NE(a.body.find("give a date"), std::string::npos) << a.body;
        }
    }
}

// The same bounds as `devhost history` takes across both changes of the
// clock (history_command_test.cpp), on the same records, over HTTP.
TEST_F(DevhostWeb, HistoryAcrossBothChangesOfTheClockSelectsByInstant) {
    const TimeZone controller(bounds::kBerlin);
    bounds::fill_across_changes(path("history.sqlite"));
    ASSERT_NO_FATAL_FAILURE(serve_history_alone());
    std::vector<bounds::Case> cases = bounds::across_changes_cases();
    cases.push_back({nullptr, nullptr, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}});
    expect_selected(cases, bounds::across_changes());
}

// A file of the first layout, whose rows have their local time alone: the
// controller gives it the instants' column and serves the old rows as it
// did, selected by their local time.
TEST_F(DevhostWeb, AHistoryOfTheFirstLayoutIsServedAsItWas) {
    const TimeZone controller(bounds::kZone);
    bounds::fill_history(path("history.sqlite"));
    {
        SqliteFile file(path("history.sqlite"));
        file.make_layout(1);
    }
    ASSERT_NO_FATAL_FAILURE(serve_history_alone());
    SqliteFile file(path("history.sqlite"));
    EXPECT_EQ(file.number("PRAGMA user_version"), 3);
    EXPECT_EQ(file.number("SELECT count(*) FROM history WHERE record_utc IS NULL"), 5);
    std::vector<std::string> written;
    for (std::size_t i = 0; i < bounds::stored().size(); ++i) written.push_back(bounds::written(i));
    expect_selected(bounds::cases(), written);
}

}  // namespace
