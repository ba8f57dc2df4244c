// Registers read and written by hand, and the frame trace switched, through
// `devhost ctl` across the control socket of a running controller: between
// two exchanges of its link, without the device, in the event log as the
// operator's.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/devhost/devhost_process.h"
#include "tests/devhost/control/control_fixture.h"
#include "tests/devhost/serve/meters.h"

namespace {

using Transport = ModbusTestServer::Transport;

// A loopback port that nothing listens on.
int closed_port() {
    // The zeroed address leaves sin_port at 0, so bind lets the system pick a free port and
    // getsockname reads back which one. Since listen is not called, a later connection to that
    // port finds no one accepting.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        // ADD_FAILURE marks the test as failed but does not return, so the socket is still closed
        // below.
        ADD_FAILURE() << "no loopback port to leave closed";
    }
    ::close(fd);
    return ntohs(a.sin_port);
}

// "write 7 10 1 2 ... n": a write of `n` values.
std::vector<std::string> many_values(int n) {
    // Each value equals its position, so many_values(124) ends with the word "124", the first one
    // past the limit of 123, and the expected message can name it.
    std::vector<std::string> args = {"write", "7", "10"};
    for (int i = 1; i <= n; ++i) args.push_back(std::to_string(i));
    return args;
}

// One Modbus TCP server plays two meters, units 1 and 2, with different first values. Tests call
// start() with the device list, drive the controller with ctl(), and read the log last, through
// events_of().
class Commissioning : public ControlFixture {
protected:
    Commissioning() : server(Transport::Tcp, {1, 2}) {
        load_meter(server, 1, 22012);
        load_meter(server, 2, 23000);
        // The relative socket name has to lead to the same file as the path that ctl() builds from
        // the work directory. It is set here because start() comes later, in each test.
        top_level = R"("control_socket": "ctl.sock")";
    }

    // Runs the real command as a child process and waits for it, so two calls in a row reach the
    // controller in that order. A run that outlasts the default limit of 30 seconds comes back
    // with status -1.
    DevhostRun ctl(const std::vector<std::string>& args) {
        std::vector<std::string> all = {"ctl", work.path().string() + "/ctl.sock"};
        all.insert(all.end(), args.begin(), args.end());
        return run_devhost(work, all);
    }

    // The events of one device, once the controller has stopped.
    std::vector<Json::Value> events_of(std::uint32_t data_id) {
        // Stopping comes first so that no event is added while the log is read. Cycle counts that
        // a test waits for must therefore be awaited before this call. One test calls it twice, so
        // stopping and waiting must also work on a controller that has already stopped.
        controller->request_stop();
        controller->wait();
        std::vector<Json::Value> out;
        for (const Json::Value& e : read_events()) {
            if (e["data_id"].asUInt() == data_id) out.push_back(e);
        }
        return out;
    }

    // Keeps the order of the log, which lets tests match the entries by index to the commands they
    // ran.
    static std::vector<Json::Value> named(const std::vector<Json::Value>& events,
                                          const std::string& name) {
        std::vector<Json::Value> out;
        for (const Json::Value& e : events) {
            if (e["event"] == name) out.push_back(e);
        }
        return out;
    }

    ModbusTestServer server;
};

TEST_F(Commissioning, RegistersAreReadAndWrittenBetweenExchangesAndLoggedAsTheOperators) {
    start("[" + tcp_meter(7, server.port()) + "]");
    // A finished cycle shows that the link is up, so the commands below meet a working connection.
    ASSERT_TRUE(eventually([&] { return status(0).cycles >= 1; }));

    const auto read = ctl({"read", "7", "0", "3"});
    EXPECT_EQ(read.status, 0) << read.err;
    EXPECT_EQ(read.out,
              "register 0: 22012 (0x55fc)\nregister 1: 0 (0x0000)\nregister 2: 2500 (0x09c4)\n");

    // The reply to a write of one register carries the value, while the reply to a write of
    // several carries their count. That is why the two messages differ: 500 here, 3 for the block
    // below.
    const auto one = ctl({"write", "7", "10", "500"});
    EXPECT_EQ(one.status, 0) << one.err;
    EXPECT_EQ(one.out, "written from register 10; the meter echoed the value 500 (0x01f4)\n");
    EXPECT_EQ(server.get_register(1, 10), 500);
    const auto many = ctl({"write", "7", "100", "1", "2", "3"});
    EXPECT_EQ(many.status, 0) << many.err;
    EXPECT_EQ(many.out, "written from register 100; the meter echoed the count 3 (0x0003)\n");
    // Three values from register 100 fill 100 to 102, so finding 3 in the last one shows that the
    // whole block arrived.
    EXPECT_EQ(server.get_register(1, 102), 3);

    // The count is taken after the commands and must grow by at least three, for example from 5 to
    // 8, so polling has outlived the operator's exchanges.
    const std::uint64_t cycles = status(0).cycles;
    ASSERT_TRUE(eventually([&] { return status(0).cycles > cycles + 2; })) << "polling goes on";
    const auto logged = named(events_of(7), "operator");
    ASSERT_EQ(logged.size(), 3U);
    EXPECT_EQ(logged[0]["operation"], "read");
    EXPECT_EQ(logged[0]["words"][0].asInt(), 22012);
    EXPECT_EQ(logged[1]["operation"], "write");
    EXPECT_EQ(logged[1]["values"][0].asInt(), 500);
    EXPECT_EQ(logged[2]["values"].size(), 3U);
    EXPECT_EQ(logged[2]["outcome"], "ok");
    EXPECT_EQ(logged[2]["by"], "operator");
}

TEST_F(Commissioning, ALinkThatIsDownIsNotUsedAndTheOperatorIsToldSo) {
    start("[" + tcp_meter(7, closed_port(), 100) + "]");
    // Waits until the poller has met the failure itself; before that, the link would not yet be
    // known to be down.
    ASSERT_TRUE(eventually([&] { return status(0).errors >= 1; }));
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"read", "7", "0", "1"}, {"write", "7", "10", "1"}}) {
        const auto r = ctl(args);
        EXPECT_EQ(r.status, 5) << args[0] << ": " << r.err;
        // The text stops at the colon because the port after it differs from run to run.
        EXPECT_NE(r.err.find("data id 7: link 127.0.0.1:"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(" is down; the poller opens it again by itself"), std::string::npos)
            << r.err;
    }
}

TEST_F(Commissioning, TheTraceIsSwitchedAtRunTimeForOneDeviceAndTheOthersGoOn) {
    start("[" + tcp_meter(7, server.port()) + "," +
          tcp_meter(8, server.port(), 200, R"(, "slave": 2)") + "]");
    // status() takes the position in the device list and ctl the data id, so status(1) and "8"
    // mean the same device.
    ASSERT_TRUE(eventually([&] { return status(1).cycles >= 1; }));
    const auto on = ctl({"trace", "8", "on"});
    EXPECT_EQ(on.status, 0) << on.err;
    // No duration was given, so the answer shows the default of 600 seconds.
    EXPECT_EQ(on.out, "trace of data id 8: on for 600 s\n");
    std::uint64_t cycles = status(1).cycles;
    // The cycle under way when the trace is switched may be caught halfway. Waiting for three more
    // leaves whole cycles with the trace on, and the same wait after off leaves whole cycles
    // without it.
    ASSERT_TRUE(eventually([&] { return status(1).cycles > cycles + 2; }));
    const auto off = ctl({"trace", "8", "off"});
    EXPECT_EQ(off.status, 0) << off.err;
    cycles = status(1).cycles;
    ASSERT_TRUE(eventually([&] { return status(1).cycles > cycles + 2; }));

    EXPECT_TRUE(named(events_of(7), "frames").empty()) << "another device was traced";
    // Each cycle's frames come before its snapshot: two reads while on,
    // none in the last cycles, after off.
    const std::vector<Json::Value> events = events_of(8);
    // Each snapshot closes one count and opens the next. Two frames, a snapshot, two frames, then
    // two snapshots give {2, 2, 0, 0}.
    std::vector<int> frames_per_cycle = {0};
    for (const Json::Value& e : events) {
        if (e["event"] == "frames") ++frames_per_cycle.back();
        if (e["event"] == "snapshot") frames_per_cycle.push_back(0);
    }
    EXPECT_NE(std::count(frames_per_cycle.begin(), frames_per_cycle.end(), 2), 0);
    // The last entry was opened by the final snapshot and is not a finished cycle, so the check
    // below looks at the one before it. The size is asserted first to keep that index in range.
    ASSERT_GE(frames_per_cycle.size(), 3U);
    EXPECT_EQ(frames_per_cycle[frames_per_cycle.size() - 2], 0) << "the trace went on after off";

    const Json::Value frame = named(events, "frames").front();
    // Modbus TCP: transaction, protocol, length, then unit 2's read of 41 registers.
    const std::string request = frame["request"].asString();
    // The frame is logged as hex, two digits a byte, so 24 digits are 12 bytes. The first four
    // digits are the transaction number, which changes between requests and is skipped; 0029 at
    // the end is 41.
    ASSERT_EQ(request.size(), 24U) << request;
    EXPECT_EQ(request.substr(4), "00000006020300000029");
    EXPECT_EQ(frame["outcome"], "ok");
    ASSERT_EQ(frame["replies"].size(), 1U);
    // Twelve digits skip the six bytes before the unit. Then 52 in hex is 82, two bytes for each
    // of the 41 registers.
    EXPECT_EQ(frame["replies"][0]["bytes"].asString().substr(12, 6), "020352")
        << "unit, 03, 82 bytes";
    // The time itself cannot be predicted, so its length is compared with a sample that has
    // milliseconds and a numeric offset.
    EXPECT_EQ(frame["sent"].asString().size(), std::string("2026-12-18T09:30:00.123+01:00").size());
}

// A trace forgotten once its fault is found would fill the disk: it ends
// by itself, says so in the event log, and frames stop there.
TEST_F(Commissioning, ATraceEndsByItselfOnceItsBoundHasPassed) {
    start("[" + tcp_meter(7, server.port()) + "]");
    ASSERT_TRUE(eventually([&] { return status(0).cycles >= 1; }));
    const auto on = ctl({"trace", "7", "on", "1"});
    EXPECT_EQ(on.status, 0) << on.err;
    EXPECT_EQ(on.out, "trace of data id 7: on for 1 s\n");
    ASSERT_TRUE(eventually([&] { return !controller->device(7)->trace.on(); }));
    // Counted from after the trace has gone off, so that further cycles run in which a stray frame
    // would show up in the log.
    const std::uint64_t cycles = status(0).cycles;
    ASSERT_TRUE(eventually([&] { return status(0).cycles > cycles + 2; }));

    const std::vector<Json::Value> events = events_of(7);
    const auto ended = std::find_if(events.begin(), events.end(), [](const Json::Value& e) {
        return e["event"] == "trace_ended";
    });
    // Must stop the test on failure, since the iterator is dereferenced next and splits the log
    // into before and after.
    ASSERT_NE(ended, events.end());
    EXPECT_EQ((*ended)["seconds"].asInt(), 1);
    const auto frames = [](auto from, auto to) {
        return std::count_if(from, to, [](const Json::Value& e) { return e["event"] == "frames"; });
    };
    // About 50 cycles fit in the second, so a bound of 4 leaves wide room for a slow machine.
    EXPECT_GT(frames(events.begin(), ended), 4) << "a second of 20 ms cycles";
    EXPECT_EQ(frames(ended, events.end()), 0) << "frames after the trace ended";
    EXPECT_EQ(named(events, "trace_ended").size(), 1U);
}

TEST_F(Commissioning, ABadCommandLineIsToldWithoutAskingTheController) {
    start("[" + tcp_meter(7, server.port()) + "]");
    // Status 2 stands for a command line that is refused, and 1 for the last case, which is well
    // formed but names a data id that is not configured. The text need only occur somewhere in the
    // error output.
    const struct {
        std::vector<std::string> args;
        int status;
        const char* expected;
    } cases[] = {
        // Each number is named with the word given and the range it takes.
        {{"read", "7", "0", "0"}, 2, "devhost ctl: read: 0: COUNT takes 1 to 125\nusage"},
        {{"read", "7", "70000", "1"}, 2, "devhost ctl: read: 70000: REGISTER takes 0 to 65535"},
        {{"read", "7", "-1", "1"}, 2, "read: -1: REGISTER takes 0 to 65535"},
        {{"read", "x7", "0", "1"}, 2, "read: x7: DATA_ID takes 0 to 4294967295"},
        {{"read", "7", "0"}, 2, "devhost ctl: read: COUNT is missing (1 to 125)"},
        {{"write"}, 2, "devhost ctl: write: DATA_ID is missing (0 to 4294967295)"},
        {{"write", "7", "10"}, 2, "takes 1 to 123 values"},
        {{"write", "7", "10", "1", "65536"}, 2, "write: 65536: VALUE takes 0 to 65535"},
        {{"write", "7", "10", "1", "--input"}, 2, "--input goes with read only"},
        {{"trace", "7", "maybe"}, 2, "takes on or off"},
        {{"trace", "7", "on", "0"}, 2, "trace: 0: SECONDS takes 1 to 86400"},
        // Each command names the first word it does not take.
        {{"read", "7", "0", "1", "extra"},
         2,
         "read: \"extra\" is one word too many: read takes DATA_ID REGISTER COUNT"},
        {{"trace", "7", "off", "now"}, 2, "trace: \"now\" is one word too many"},
        {{"trace", "7", "on", "60", "now"}, 2, "trace: \"now\" is one word too many"},
        {many_values(124), 2, "write: \"124\" is one word too many: write takes 1 to 123 values"},
        {{"read", "9", "0", "1"}, 1, "no polled device has data id 9"},
    };
    for (const auto& c : cases) {
        const auto r = ctl(c.args);
        EXPECT_EQ(r.status, c.status) << c.expected << ": " << r.err;
        EXPECT_NE(r.err.find(c.expected), std::string::npos) << r.err;
    }
}

}  // namespace
