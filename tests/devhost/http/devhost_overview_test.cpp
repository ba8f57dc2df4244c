// The page with several meters, as an operator uses it: the overview's rows
// filtered by the URL's fragment, the open cards, the page patched in place
// refresh after refresh, both colour schemes, and devhost stopping under a
// page that stays open.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <json/value.h>

#include "tests/devhost/devhost_process.h"
#include "tests/support/child_process.h"
#include "tests/support/cut_off_proxy.h"
#include "tests/support/eventually.h"
#include "tests/support/headless_browser.h"
#include "tests/support/http_client.h"
#include "tests/support/json_text.h"
#include "tests/support/sim_process.h"
#include "tests/support/temp_work_dir.h"

namespace {

using namespace std::chrono_literals;

// A dumped page's element by its start: {its opening tag, its content}.
struct Found {
    // An empty tag means the element is not on the page; an element that is there but has nothing
    // in it still has its tag.
    std::string tag, content;
};
// Takes the first element matching start, which is regex text and may stop in the middle of the
// opening tag. The element ends at the nearest closing tag, so one that nests another of its own
// name would be cut short.
Found element(const std::string& page, const std::string& start, const std::string& name) {
    std::smatch m;
    if (!std::regex_search(page, m, std::regex(start + "[^>]*>([\\s\\S]*?)</" + name + ">")))
        return {};
    return {m.str().substr(0, m.str().find('>') + 1), m[1]};
}

// The space before the name keeps a search for id from matching inside data-id. A missing
// attribute and an empty one both give empty text.
std::string attribute(const std::string& tag, const std::string& name) {
    std::smatch m;
    if (!std::regex_search(tag, m, std::regex(" " + name + "=\"([^\"]*)\""))) return "";
    return m[1];
}

// Data id 12 over its 240 V threshold, 13 a quiet meter at 220 V, 14 with
// no meter behind its port.
class DevhostOverview : public ::testing::Test {
protected:
    // Both meters start before the configuration is written, since it carries their ports.
    void SetUp() override {
        // 246 V lies above the 240 V limit and stays clear of the 235 V recovery value for a
        // million cycles, so the alarm stands while the test runs.
        work.write("scenario.json",
                   R"({"steps": [{"cycle": 1, "until": 1000000, "set": {"A相电压": 246.0}}]})");
        alarmed = std::make_unique<simtest::SimProcess>(std::vector<std::string>{
            "--tcp", "0", "--no-noise", "--scenario", path("scenario.json")});
        quiet = std::make_unique<simtest::SimProcess>(
            std::vector<std::string>{"--tcp", "0", "--no-noise", "--voltage", "220"});
        // more is either empty or text that starts with its own comma, because it is joined
        // straight after appSetting inside settings.
        const auto device = [](int id, int meter, const std::string& more) {
            return R"({"type": "yd2010", "data_id": )" + std::to_string(id) +
                   R"(, "interval_ms": 100, "settings": {"tcp": "127.0.0.1:)" +
                   std::to_string(meter) + R"(", "timeout_ms": 100, "appSetting": {"b_mode": 5})" +
                   more + "}}";
        };
        work.write("controller.json", R"({"http": {"listen": "127.0.0.1:0"}, "devices": [)" +
                                          device(12, alarmed->port(),
                                                 R"(, "thresholdSetting": {"a": {"ID": "0418",
                                "SignalName": "A相电压", "UpValue": 240,
                                "UpReconverValue": 235, "UpAlarmLevel": 2}})") +
                                          ", " + device(13, quiet->port(), "") + ", " +
                                          device(14, 1, "") + "]}");
        devhost = std::make_unique<ChildProcess>(
            devhost_argv({"run", path("controller.json"), "--seconds", "120"}), path("devhost.out"),
            path("devhost.err"));
        const std::regex serving("serving on http://[^:]+:([0-9]+)/");
        std::smatch m;
        ASSERT_TRUE(eventually(
            [&] {
                // The match points into err, which dies with this call, so the port has to be read
                // here and not from m afterwards.
                const std::string err = devhost->err();
                return std::regex_search(err, m, serving) && (port = std::stoi(m[1])) > 0;
            },
            20s))
            << devhost->err();
    }

    std::string path(const std::string& name) const { return (work.path() / name).string(); }
    std::string url(const std::string& fragment, int at = 0) const {
        return "http://127.0.0.1:" + std::to_string(at == 0 ? port : at) + "/" + fragment;
    }

    TempWorkDir work;
    HeadlessBrowser browser{work.path()};
    std::unique_ptr<simtest::SimProcess> alarmed, quiet;
    std::unique_ptr<ChildProcess> devhost;
    int port = 0;
};

// First the JSON answers, then pages dumped while devhost runs, and last the stop, which has to
// stay at the end because nothing can be asked of devhost after it.
TEST_F(DevhostOverview, RowsFollowTheFragmentStayThemselvesAndSayWhenDevhostStops) {
    const auto list = [&](const std::string& query) {
        return json(http_get(port, "/api/v1/devices" + query).body)["devices"];
    };
    ASSERT_TRUE(eventually(
        [&] {
            // All three states must have settled, 12 alarmed, 13 ok and 14 failing, before the
            // fixed counts and filters below can hold. The devices come in configuration order, on
            // which the indexes rely.
            const Json::Value d = list("");
            return d.size() == 3 && d[0]["alarms"].size() == 1 && d[1]["health"] == "ok" &&
                   d[2]["health"] == "failing";
        },
        20s))
        << list("").toStyledString();

    // The compact form, and in full only the devices asked for.
    const HttpAnswer plain = http_get(port, "/api/v1/devices");
    const HttpAnswer compact = http_get(port, "/api/v1/devices?view=overview&full=13");
    ASSERT_EQ(compact.status, 200) << compact.body;
    const Json::Value overview = json(compact.body);
    ASSERT_EQ(overview["devices"].size(), 3u);
    const Json::Value row = overview["devices"][0];
    EXPECT_EQ(row["alarm_count"], 1);
    EXPECT_FALSE(row.isMember("snapshot"));
    // The phase voltages share one role, so a set is compared and repeats of a role do not matter.
    std::set<std::string> roles;
    for (const Json::Value& v : row["key_values"]) roles.insert(v["role"].asString());
    EXPECT_EQ(roles, (std::set<std::string>{"phase voltage", "total active power"}))
        << row.toStyledString();
    ASSERT_EQ(overview["full"].size(), 1u);
    EXPECT_EQ(overview["full"][0]["data_id"], 13);
    EXPECT_EQ(overview["full"][0]["snapshot"]["values"].size(),
              json(plain.body)["devices"][1]["snapshot"]["values"].size());
    EXPECT_LT(http_get(port, "/api/v1/devices?view=overview").body.size() * 3, plain.body.size());
    // Wrong queries are refused whole with 400: one bad id spoils the list even beside a good one,
    // and full alone is not quietly ignored.
    for (const auto& [query, says] : std::vector<std::pair<std::string, std::string>>{
             {"?view=cards", "view is \"overview\""},
             {"?view=overview&full=12,x", "full is data ids"},
             {"?full=12", "full goes with view=overview"}}) {
        const HttpAnswer bad = http_get(port, "/api/v1/devices" + query);
        EXPECT_EQ(bad.status, 400) << query;
        EXPECT_NE(bad.body.find(says), std::string::npos)
            << query << ": " << bad.body.substr(0, 300);
    }

    // Placed after the JSON checks so that these still run on a machine without the browser.
    if (!browser.found())
        GTEST_SKIP() << "Debian's chromium is not installed (scripts/install-deps.sh)";
    struct Case {
        const char* fragment;
        std::set<std::string> shown;
    };
    // In the second case 13 lies in the id range but is ok, while 14 is failing, so both
    // conditions must hold together to leave 14 alone.
    for (const Case& c :
         {Case{"#alarms=1&open=12", {"12"}}, Case{"#state=failing&id=13-14", {"14"}}}) {
        const std::string page = browser.dom(url(c.fragment), "filtered");
        ASSERT_NE(page, "") << c.fragment;
        std::set<std::string> shown;
        for (const char* id : {"12", "13", "14"}) {
            const Found r = element(page, "<tr data-id=\"" + std::string(id) + "\"", "tr");
            ASSERT_NE(r.tag, "") << c.fragment << " has no row for " << id << "\n" << page;
            // Filtering hides rows and does not remove them, so each id must be found first and
            // its hidden attribute decides.
            if (r.tag.find(" hidden") == std::string::npos) shown.insert(id);
            // Every row is the one the first answer made, patched since.
            EXPECT_EQ(attribute(r.tag, "data-born"), "1") << c.fragment << ": " << r.tag;
        }
        EXPECT_EQ(shown, c.shown) << c.fragment;
        const Found box = element(page, "<section id=\"overview\"", "section");
        // The leading 0 makes a missing attribute read as 0, where std::stoi would throw on empty
        // text; "4" becomes "04" and still reads as 4. Several redraws are needed for the zero
        // replacements below to mean something.
        EXPECT_GE(std::stoi("0" + attribute(box.tag, "data-redraws")), 4) << box.tag;
        EXPECT_EQ(attribute(box.tag, "data-replaced"), "0") << box.tag;
        EXPECT_NE(page.find("1 of 3 devices"), std::string::npos) << c.fragment;
    }
    {
        const std::string page = browser.dom(url("#open=12"), "values");
        const Found r = element(page, "<tr data-id=\"12\"", "tr");
        // The scenario fixes phase A alone at 246; the other two are the meter's own values, so
        // only their leading 2 is asked for.
        EXPECT_TRUE(std::regex_search(
            r.content, std::regex(R"re(data-role="phase voltage">246 / 2[0-9.]+ / 2[0-9.]+ V<)re")))
            << r.content;
        EXPECT_TRUE(std::regex_search(
            r.content, std::regex(R"re(data-role="total active power">[0-9.]+ kW<)re")))
            << r.content;
        EXPECT_NE(r.content.find("class=\"alarm-count standing\">1<"), std::string::npos);
        const Found card = element(page, "<article", "article");
        EXPECT_EQ(attribute(card.tag, "data-id"), "12") << "only the card asked for is open";
        EXPECT_EQ(attribute(card.tag, "data-born"), "1") << card.tag;
        EXPECT_NE(card.content.find("data-name=\"A相电压\">246<"), std::string::npos);
    }

    for (const auto& [w, h] : {std::pair{1366, 900}, std::pair{390, 844}}) {
        EXPECT_NE(browser.screenshot(url("#open=12"), "overview", w, h), "");
        EXPECT_NE(
            browser.screenshot(url("#state=ok"), "overview-filtered", w, h, {"--force-dark-mode"}),
            "");
    }

    // devhost stops after the page's third answer, under the open cards.
    CutOffProxy proxy(port, {"GET /api/v1/devices ", "GET /api/v1/devices?"}, 3,
                      [&] { devhost->signal(SIGTERM); });
    // The page must come through the proxy's port, since the proxy counts its device requests and
    // has devhost stopped after the third answer.
    const std::string page = browser.dom(url("#open=12,13", proxy.port()), "stopped");
    ASSERT_TRUE(proxy.cut()) << page;
    EXPECT_EQ(devhost->wait(20s), 0) << devhost->err();
    EXPECT_NE(page.find("class=\"state lost\""), std::string::npos);
    EXPECT_EQ(attribute(element(page, "<section id=\"overview\"", "section").tag, "data-replaced"),
              "0")
        << "saying so moved no node";
    const std::regex since(
        "devhost has not answered since \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d");
    for (const char* id : {"12", "13", "14"}) {
        const Found r = element(page, "<tr data-id=\"" + std::string(id) + "\"", "tr");
        EXPECT_NE(attribute(r.tag, "class").find("lost"), std::string::npos) << r.tag;
        EXPECT_TRUE(std::regex_search(r.content, since)) << id << ": " << r.content;
    }
    int cards = 0;
    const std::regex card("<article[^>]*>([\\s\\S]*?)</article>");
    // The iterators keep pointers to card and into page, so both must outlive the loop; a
    // temporary regex here would dangle.
    for (auto it = std::sregex_iterator(page.begin(), page.end(), card);
         it != std::sregex_iterator(); ++it, ++cards) {
        EXPECT_TRUE(std::regex_search((*it)[1].str(), since)) << (*it)[0];
    }
    // Without the count, a page with no cards would pass the loop unchecked; 12 and 13 were
    // opened.
    EXPECT_EQ(cards, 2);
}

}  // namespace
