// devhost killed outright in the middle of polling and started again: the
// history file stays sound and the new run begins with the last record the
// killed one completed, before the meter is read again.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <json/reader.h>

#include "devhost/format/hex_text.h"
#include "devhost/history/history_store.h"
#include "tests/devhost/devhost_process.h"
#include "tests/devhost/serve/meters.h"
#include "tests/support/event_file.h"
#include "tests/support/history_records.h"
#include "tests/support/modbus_test_server.h"
#include "tests/support/eventually.h"

namespace {

// Runs devhost twice on one work directory, with the history file as the only thing handed from
// one run to the next. The first run polls a simulated meter until rows are being dropped, is
// killed, and the file is then checked directly with SQL and through the store. The meter's
// voltage is changed before the second run, so a stored reading and a fresh one can be told apart
// in the events that run writes. The order matters: the last record must be read before the second
// run adds its own.
TEST(Restart, AKilledControllerLeavesSoundHistoryAndTheNextRunStartsFromItsLastRecord) {
    TempWorkDir work;
    ModbusTestServer server(ModbusTestServer::Transport::Tcp);
    load_meter(server, 1, 22012);
    const std::string db = work.path().string() + "/history.db";
    // The limit of 50 rows here is the count expected after the kill, and it must stay below the
    // sequence number waited for.
    work.write("controller.json", R"({"plugin_dir": ")" YD2010_PLUGIN_DIR
                                  R"(", "history": "history.db",
                   "history_keep_rows": 50,
                   "devices": [{"type": "yd2010", "data_id": 7, "interval_ms": 10,
                                "settings": {"tcp": "127.0.0.1:)" +
                                      std::to_string(server.port()) + R"(", "timeout_ms": 300,
                                             "appSetting": {"b_mode": 2}}}]})");
    const std::string config = work.path().string() + "/controller.json";

    {
        const std::string base = devhost_output_base(work);
        ChildProcess first(devhost_argv({"run", config, "--events", base + ".events"}),
                           base + ".out", base + ".err");
        // Past the retention, so that rows are being dropped as it dies.
        const bool stored = eventually(
            [&] {
                // Opening the file throws until the first run has created it, and an empty history
                // falls back to a default record, so both simply mean another try.
                try {
                    return devhost::HistoryStore(db, 1, devhost::HistoryStore::Access::ReadOnly)
                               .latest(7)
                               .value_or(devhost::StoredRecord{})
                               .seq >= 80;
                } catch (const devhost::HistoryError&) {
                    return false;  // not created yet
                }
            },
            std::chrono::seconds(60));
        ASSERT_TRUE(stored) << first.err();
        first.signal(SIGKILL);
        // A death by signal is reported as 128 plus its number, here 137. Waiting also makes sure
        // the process is gone before its file is examined.
        EXPECT_EQ(first.wait(std::chrono::seconds(10)), 128 + SIGKILL);
    }

    {
        SqliteFile file(db);
        EXPECT_EQ(file.column("PRAGMA integrity_check"), std::vector<std::string>{"ok"});
        EXPECT_EQ(
            file.number("SELECT count(*) FROM history WHERE length(record) != 105 OR kind != 5156"),
            0);
        // Exactly 50, although at least 80 records were stored: a kill landing between adding a
        // row and dropping the oldest must not show as another count.
        EXPECT_EQ(file.number("SELECT count(*) FROM history"), 50);
    }
    const auto last = devhost::HistoryStore(db, 50).latest(7);
    ASSERT_TRUE(last);
    EXPECT_EQ(last->bytes.size(), 105u);

    // The meter reads differently now; the new run shows the stored values first.
    server.set_register(1, 0, 23456);
    const std::string base = devhost_output_base(work);
    ChildProcess second(
        devhost_argv({"run", config, "--events", base + ".events", "--cycles", "3"}), base + ".out",
        base + ".err");
    ASSERT_EQ(second.wait(std::chrono::seconds(60)), 0) << second.err();

    std::vector<std::string> sent;
    std::vector<double> shown;
    std::vector<bool> restored;
    for (const auto& e : events_in_file(base + ".events")) {
        if (e["event"] == "SendSP") sent.push_back(e["record"].asString());
        if (e["event"] == "snapshot") {
            shown.push_back(e["snapshot"]["A相电压"].asDouble());
            restored.push_back(e["restored"].asBool());
        }
    }
    EXPECT_EQ(restored, (std::vector<bool>{true, false, false, false}))
        << "the stored record's, then three cycles'";
    ASSERT_GE(sent.size(), 2u);
    // Two hex digits a byte: 196 digits are the first 98 of the record's 105 bytes, which leaves
    // out the last seven.
    EXPECT_EQ(sent.front().substr(0, 196), devhost::hex(last->bytes.data(), 98))
        << "the stored record, but for the time the load stamps";
    // Digits 8 to 11 are bytes 4 and 5, low byte first: 23456 is 0x5BA0, so it reads a05b.
    EXPECT_EQ(sent.back().substr(8, 4), "a05b") << "then the meter's new reading (23456)";
    ASSERT_GE(shown.size(), 2u);
    // Register 22012 in hundredths is 220.12. Both sides are compared as floats, because 220.12
    // held as a double does not equal 220.12f.
    EXPECT_EQ(static_cast<float>(shown.front()), 220.12f);
    EXPECT_EQ(static_cast<float>(shown.back()), 234.56f);

    SqliteFile file(db);
    EXPECT_EQ(file.column("PRAGMA integrity_check"), std::vector<std::string>{"ok"});
    EXPECT_EQ(file.number("SELECT count(*) FROM history WHERE length(record) != 105"), 0);
}

}  // namespace
