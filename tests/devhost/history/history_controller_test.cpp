// A controller with a history file: every cycle's record stored, each
// device's newest kept, and a restarted controller answering at once from
// the last stored record, never from one that does not fit the device.
#include <cstring>
#include <filesystem>
#include <string>

#include "devhost/format/hex_text.h"
#include "devhost/history/history_store.h"
#include "tests/devhost/serve/controller_fixture.h"
#include "tests/devhost/serve/meters.h"
#include "tests/support/history_records.h"

namespace {

using Transport = ModbusTestServer::Transport;

// Runs a controller against a Modbus test server, then looks at what its history file holds and at
// what a later controller makes of it. The constructor puts the history members into the
// configuration before a test calls start(), and db() is the path of the resulting file. Tests
// open that file themselves, directly or through HistoryStore, and compare its rows with the
// recorded events and the device status. A controller is waited for before its rows are read, and
// a store that prepares rows is closed before the controller starts.
class History : public ControllerFixture {
protected:
    History() { top_level = R"("history": "history.db", "history_keep_rows": 4)"; }
    std::string db() const { return work.path().string() + "/history.db"; }
};

TEST_F(History, EveryCycleIsStoredAndEachDeviceKeepsItsNewest) {
    ModbusTestServer server(Transport::Tcp, {1, 2});
    load_meter(server, 1, 22000);
    load_meter(server, 2, 23000);
    start("[" + tcp_meter(1, server.port(), 200, R"(, "slave": 1)") + ", " +
              tcp_meter(2, server.port(), 200, R"(, "slave": 2)") + "]",
          10);
    controller->wait();

    // Later events overwrite earlier ones, so the map ends with the hex of each device's last
    // SaveDeviceHistory record.
    std::map<std::uint32_t, std::string> last_stored;
    for (const auto& e : read_events()) {
        if (e["event"] == "SaveDeviceHistory")
            last_stored[e["data_id"].asUInt()] = e["record"].asString();
    }
    SqliteFile file(db());
    for (std::uint32_t id : {1u, 2u}) {
        EXPECT_EQ(file.number("SELECT count(*) FROM history WHERE data_id = ?1", id), 4) << id;
        // Ten cycles with four rows kept: rows 1 to 6 are pruned and the rest keep their numbers,
        // so 7 to 10 remain.
        EXPECT_EQ(file.column("SELECT seq FROM history WHERE data_id = ?1 ORDER BY seq", id),
                  (std::vector<std::string>{"7", "8", "9", "10"}))
            << id;
        // SQLite's hex() gives capitals; lower() brings them to the form the events use.
        EXPECT_EQ(file.column("SELECT lower(hex(record)) FROM history WHERE data_id = ?1 "
                              "ORDER BY seq DESC LIMIT 1",
                              id)
                      .at(0),
                  last_stored[id])
            << id;
    }
    // Counts the rows that break the rule, so zero means each kept row is of kind 5156 and 105
    // bytes long.
    EXPECT_EQ(
        file.number("SELECT count(*) FROM history WHERE kind != 5156 OR length(record) != 105"), 0);
    EXPECT_EQ(
        file.column("SELECT record_time FROM history WHERE data_id = 1 ORDER BY seq DESC LIMIT 1")
            .at(0),
        status(0).last_update);
}

TEST_F(History, ARestartedControllerAnswersFromTheLastStoredRecordAtOnce) {
    ModbusTestServer server(Transport::Tcp);
    load_meter(server, 1, 22012);
    start("[" + tcp_meter(7, server.port()) + "]", 3);
    controller->wait();
    // Kept in a local because the last checks compare it with the record handed to the second
    // controller's device.
    const auto stored = devhost::HistoryStore(db(), 4).latest(7);
    ASSERT_TRUE(stored);

    // The meter is silent now, and its first exchange takes two seconds to
    // fail: whatever shows before that came from the history.
    server.answering = false;
    // A reading other than the stored one, so that a live value could not pass for it.
    load_meter(server, 1, 23456);
    shows_view = true;
    start("[" + tcp_meter(7, server.port(), 2000) + "]");
    const auto shown = [&] { return controller->devices()[0]->host->shown().values; };
    ASSERT_TRUE(eventually([&] { return !shown().isNull(); }, std::chrono::seconds(1)));
    EXPECT_EQ(status(0).errors, 0u) << "shown before the first exchange ended";
    // The stored 22012 is in hundredths: 220.12 held as a float and widened to a double gives
    // exactly this number. The live 23456 would show as about 234.56.
    EXPECT_EQ(shown()["A相电压"].asDouble(), 220.1199951171875);
    EXPECT_EQ(shown()["A相电流"].asDouble(), 5.0);
    controller->request_stop();
    controller->wait();

    // The text tells which refusal this is: "variable not supported" means the call got past the
    // checks for ready and fresh data. An exception of another type is not caught here and fails
    // the test.
    try {
        controller->devices()[0]->device->Get_Value(0, "A相电压");
        ADD_FAILURE() << "Get_Value returned";
    } catch (const std::out_of_range& e) {
        EXPECT_STREQ(e.what(), "不支持变量") << "the data counts as ready and fresh";
    }
    const auto events = read_events();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events[0]["event"].asString(), "SendSP");
    const std::string handed_back = events[0]["record"].asString();
    ASSERT_EQ(handed_back.size(), 210u);
    // 210 hex digits are 105 bytes. The first 196 digits are 98 bytes, which leaves out the last
    // 7, the time.
    EXPECT_EQ(handed_back.substr(0, 196),
              devhost::hex(stored->bytes.data(), stored->bytes.size()).substr(0, 196))
        << "all but the time, which the device stamps with the load's";
}

// A stored record that does not fit a "yd2010" device, by its length or by the type noted with it.
// The name also becomes the test's suffix, so it holds letters only.
struct UnfitRecord {
    const char* name;
    std::size_t length;
    const char* type;      // of the device that stored it; "" for a history that does not say
    const char* expected;  // in the warning
};

// GoogleTest finds this by the argument's type and prints the name in place of the struct's raw
// bytes.
void PrintTo(const UnfitRecord& p, std::ostream* os) { *os << p.name; }

class HistoryUnfit : public History, public ::testing::WithParamInterface<UnfitRecord> {};

TEST_P(HistoryUnfit, IsSkippedWithAWarningAndNeverHandedToTheDevice) {
    const UnfitRecord& u = GetParam();
    {
        devhost::HistoryStore store(db(), 4);
        auto record = meter_record(7, 22012);
        // Cuts the end off for 104 and pads with a zero byte for 106.
        record.resize(u.length, 0);
        store.save_batch({{7, 5156, record, u.type}});
    }
    ModbusTestServer server(Transport::Tcp);
    // No exchange can succeed, so data that reached the device could only be the stored record.
    server.answering = false;
    ::testing::internal::CaptureStderr();
    start("[" + tcp_meter(7, server.port()) + "]");
    // A counted error shows that the controller went on to poll after skipping the record. The
    // result is asserted only after the capture has ended, since an early return would leave
    // stderr captured.
    const bool failed_once = eventually([&] { return status(0).errors >= 1; });
    controller->request_stop();
    controller->wait();
    const std::string warnings = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(failed_once);

    EXPECT_NE(warnings.find("data id 7"), std::string::npos) << warnings;
    EXPECT_NE(warnings.find(u.expected), std::string::npos) << warnings;
    EXPECT_NE(warnings.find("history.db"), std::string::npos) << warnings;
    EXPECT_EQ(status(0).cycles, 0u);
    for (const auto& name : names(read_events(), 7)) {
        EXPECT_NE(name, "SendSP");
        EXPECT_NE(name, "snapshot");
    }
}

// Short comes without a type, so only its length can rule it out; OtherType has the right length,
// so only its type can.
INSTANTIATE_TEST_SUITE_P(
    Records, HistoryUnfit,
    ::testing::Values(UnfitRecord{"Short", 104, "", "refused its last stored record"},
                      UnfitRecord{"Long", 106, "yd2010", "106 bytes of kind 5156"},
                      UnfitRecord{"OtherType", 105, "othermeter",
                                  "is a \"othermeter\" device's; a \"yd2010\" device is not"}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(History, AFileThatIsNotHistoryStopsTheSetUpAndNamesTheMember) {
    work.write("history.db", "not a database\n");
    try {
        start(R"([{"type": "yd2010", "data_id": 1, "settings": {"tcp": "127.0.0.1:1"}}])");
        FAIL() << "set up with a broken history file";
    } catch (const devhost::ConfigError& e) {
        const std::string message = e.what();
        EXPECT_NE(message.find("controller.json: history: "), std::string::npos) << message;
        EXPECT_NE(message.find("history.db"), std::string::npos) << message;
    }
}

TEST(HistoryConfig, FilesAreTakenFromTheConfigurationsDirectoryWhereverDevhostRuns) {
    TempWorkDir work;  // the current directory
    const auto c = devhost::parse_controller_config(
        R"({"history": "h.db", "control_socket": "run/ctl.sock", "working_dir": "/",
            "devices": [{"type": "yd2010", "data_id": 1, "settings": {"tcp": "127.0.0.1:1"}}]})",
        "site/controller.json", "/plugins");
    // devhost enters working_dir before it opens them.
    const std::string here = std::filesystem::current_path().string();
    // "site/controller.json" makes site the base, and the current directory makes it absolute. A
    // relative path would be looked up under "/" once working_dir is entered.
    EXPECT_EQ(c.history, here + "/site/h.db");
    EXPECT_EQ(c.control_socket, here + "/site/run/ctl.sock");
    // The configuration leaves history_keep_rows out, so this is the default.
    EXPECT_EQ(c.history_keep_rows, 10000);
}

}  // namespace
