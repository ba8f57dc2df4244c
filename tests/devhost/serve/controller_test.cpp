// The reference host polling real Modbus servers: full cycles over TCP and
// over a pseudo-terminal, writes confirmed and refused by the meter's echo,
// a meter that stops answering, two meters on one link.
#include <sys/resource.h>

#include <cstdlib>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "devhost/format/json_text.h"
#include "devhost/serve/link_worker.h"
#include "devhost/link/descriptor_limit.h"
#include "tests/devhost/serve/controller_fixture.h"

namespace {

using Transport = ModbusTestServer::Transport;

// Runs a controller and its plug-in against Modbus servers in the same process and judges it by
// event lines, device status, snapshots and the servers' registers. load_meter() sets the
// registers, tcp_device() writes one device's JSON, its extra text starting with a comma because
// it lands inside the settings, and start() sets the controller going. With a cycle count the
// controller ends by itself and wait() returns; without one a test watches with eventually() and
// stops it. Events are read after that. The poll interval and the link limit are tested without
// any polling.
std::string tcp_device(int data_id, int port, const std::string& extra = "", int mode = 2) {
    return R"({"type": "yd2010", "data_id": )" + std::to_string(data_id) +
           R"(, "interval_ms": 20, "settings": {"tcp": "127.0.0.1:)" + std::to_string(port) +
           R"(", "timeout_ms": 200, "appSetting": {"b_mode": )" + std::to_string(mode) + "}" +
           extra + "}}";
}

void load_meter(ModbusTestServer& server, int unit = 1, std::uint16_t voltage = 22012) {
    // The count is in hundredths of a volt: 22012 reads back as 220.12 and 23000 as 230.
    server.set_register(unit, 0, voltage);
    server.set_register(unit, 2, 2500);    // 5 A
    server.set_register(unit, 27, 46811);  // 50.00023343 Hz
    server.set_register(unit, 33, 50);     // 1 kWh, low word
    server.set_register(unit, 782, 100);   // PT
    server.set_register(unit, 784, 40);    // CT
}

// The parameter is the transport, so the test body runs once over TCP and once over a
// pseudo-terminal.
class Cycles : public ControllerFixture, public ::testing::WithParamInterface<Transport> {};

TEST_P(Cycles, EachCycleIsHandedOutStoredAndShownAsTheSnapshot) {
    ModbusTestServer server(GetParam());
    load_meter(server);
    const std::string device =
        GetParam() == Transport::Tcp
            ? tcp_device(7, server.port())
            : R"({"type": "yd2010", "data_id": 7, "interval_ms": 20, "settings": {"port": ")" +
                  server.pty() + R"(", "timeout_ms": 300, "appSetting": {"b_mode": 2}}})";
    // Two cycles, after which the controller finishes by itself; without the count wait() would
    // need a request_stop() first.
    start(std::string("[") += device + "]", 2);
    controller->wait();
    EXPECT_EQ(problems.str(), "");

    const auto events = read_events();
    // A cycle gives four events in a fixed order, which the indexes below rely on: 0 to 3 are the
    // first cycle's.
    EXPECT_EQ(names(events, 7),
              (std::vector<std::string>{"SendSP", "DoBatchCheckThreshold", "SaveDeviceHistory",
                                        "snapshot", "SendSP", "DoBatchCheckThreshold",
                                        "SaveDeviceHistory", "snapshot"}));
    const Json::Value& sent = events[0];
    EXPECT_EQ(sent["kind"].asInt(), 5156);
    EXPECT_EQ(sent["length"].asInt(), 105);
    // data id 7, then register 0 = 22012 (0x55FC) little-endian
    EXPECT_EQ(sent["record"].asString().substr(0, 12), "07000000fc55");
    // What is stored as history is the same record that was handed out.
    EXPECT_EQ(events[2]["record"], sent["record"]);
    const Json::Value& snap = events[3]["snapshot"];
    // A single-precision reading, written as the float it is.
    EXPECT_EQ(static_cast<float>(snap["A相电压"].asDouble()), 220.12f);
    EXPECT_EQ(snap["A相电流"].asDouble(), 5.0);
    EXPECT_EQ(snap["频率"].asDouble(), 50.00023343);
    EXPECT_EQ(snap["正向有功电能"].asDouble(), 1.0);
    EXPECT_EQ(snap["PT"].asDouble(), 100.0);
    EXPECT_EQ(snap["CT"].asDouble(), 40.0);
    EXPECT_EQ(status(0).cycles, 2u);
    EXPECT_EQ(status(0).errors, 0u);
    EXPECT_NE(plugin_lines.text().find("rvSize is 0"), std::string::npos);
    // The plug-in's text goes into the line unparsed: the line is the one
    // made of the parsed snapshot, byte for byte.
    for (const std::string& line : event_lines()) {
        // The other events do not embed the plug-in's text, so the byte comparison is for snapshot
        // lines.
        if (line.find(R"("event":"snapshot")") == std::string::npos) continue;
        Json::Value parsed;
        std::istringstream in(line);
        std::string errors;
        ASSERT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), in, &parsed, &errors));
        EXPECT_EQ(line, devhost::json_text(parsed));
    }
}

// The lambda names the two runs; Transport::Rtu is the one over the pseudo-terminal.
INSTANTIATE_TEST_SUITE_P(OverTcpAndPty, Cycles, ::testing::Values(Transport::Tcp, Transport::Rtu),
                         [](const auto& p) { return p.param == Transport::Tcp ? "Tcp" : "Pty"; });

class Link : public ControllerFixture {};

class Snapshots : public ControllerFixture {
protected:
    // The device's snapshots taken since the last call, as the plug-in
    // logs each request for one (the controller must be stopped).
    std::size_t taken() {
        // The captured text keeps growing, so the search starts at seen_, where the last call
        // ended, and counts the matches from there.
        const std::string text = plugin_lines.text();
        std::size_t n = 0;
        for (auto at = text.find("DeviceIoControl 801", seen_); at != std::string::npos;
             at = text.find("DeviceIoControl 801", at + 1)) {
            ++n;
        }
        // The rows of a table share one fixture; moving the mark keeps one row's snapshots out of
        // the next row's count.
        seen_ = text.size();
        return n;
    }
    const devhost::ShownSnapshot shown() const { return controller->devices()[0]->host->shown(); }

private:
    // Length of the plug-in's text that taken() has already counted.
    std::size_t seen_ = 0;
};

// A snapshot costs as much as a cycle: it is taken for what shows it only.
TEST_F(Snapshots, AreTakenEveryCycleForTheEventsAndOnlyForTheLastFrameOfAView) {
    ModbusTestServer server(Transport::Tcp);
    load_meter(server);
    const struct {
        const char* name;
        bool events, view;
        // Snapshots over five cycles: one for each with the event log, a single one at the end for
        // a view.
        std::size_t expected;
    } cases[] = {
        {"neither events nor a view", false, false, 0},
        {"a view that never draws", false, true, 1},
        {"the event log", true, false, 5},
    };
    for (const auto& c : cases) {
        // start() reads both flags, so they are set before it; it also stops the controller of the
        // row before.
        with_events = c.events;
        shows_view = c.view;
        start(std::string("[") += tcp_device(7, server.port()) + "]", 5);
        controller->wait();
        EXPECT_EQ(taken(), c.expected) << c.name;
        EXPECT_EQ(status(0).cycles, 5u) << c.name;
        EXPECT_EQ(status(0).errors, 0u) << c.name;
        EXPECT_FALSE(status(0).last_update.empty()) << c.name;
        if (c.view) {
            // shown().cycles is the cycle the snapshot belongs to, here the fifth of five.
            EXPECT_EQ(shown().cycles, 5u) << "the last frame shows the last cycle";
            // 220.12 in single precision, widened to a double: the nearest float is a little below
            // it.
            EXPECT_EQ(shown().values["A相电压"].asDouble(), 220.1199951171875);
        }
    }
}

TEST_F(Snapshots, TheViewsAreTakenWhenItAsksBetweenTwoExchanges) {
    ModbusTestServer server(Transport::Tcp);
    load_meter(server);
    with_events = false;
    shows_view = true;
    // No cycle count: polling goes on until request_stop().
    start(std::string("[") += tcp_device(7, server.port()) + "]");
    ASSERT_TRUE(eventually([&] { return status(0).cycles >= 3; }));
    EXPECT_TRUE(shown().values.isNull()) << "nothing taken before the view asks";
    controller->show_snapshots();
    ASSERT_TRUE(eventually([&] { return shown().cycles >= 3; }));
    EXPECT_EQ(shown().values["A相电压"].asDouble(), 220.1199951171875);
    EXPECT_FALSE(shown().update.empty());
    // The cycle of the snapshot shown. Five more cycles then pass, and it must not move, or a view
    // would cost a snapshot each cycle.
    const std::uint64_t asked = shown().cycles;
    ASSERT_TRUE(eventually([&] { return status(0).cycles >= asked + 5; }));
    EXPECT_EQ(shown().cycles, asked) << "one snapshot for one request";
    controller->request_stop();
    controller->wait();
    EXPECT_EQ(taken(), 2u) << "the one asked for and the last frame's";
    // The stop takes the last frame's snapshot after the final cycle, so both counts agree.
    EXPECT_EQ(shown().cycles, status(0).cycles);
}

class Writes : public ControllerFixture, public ::testing::WithParamInterface<Transport> {};

TEST_P(Writes, AreConfirmedOnlyByTheMetersOwnEcho) {
    ModbusTestServer server(GetParam());
    load_meter(server);
    // The one setting that differs between the transports: a host and port, or the path of the
    // pseudo-terminal.
    const std::string line = GetParam() == Transport::Tcp
                                 ? R"("tcp": "127.0.0.1:)" + std::to_string(server.port()) + R"(")"
                                 : R"("port": ")" + server.pty() + R"(")";
    start(R"([{"type": "yd2010", "data_id": 3, "interval_ms": 50, "settings": {)" + line +
          R"(, "timeout_ms": 300}}])");
    // Asks with code 1 how the last write went, an int in four bytes: 1 after a matching echo, 3
    // after a wrong one, -1 when no answer came. A reply of another size leaves 0, which none of
    // the checks expects.
    const auto outcome = [&] {
        const auto r = control(3, 1, {}, 4);
        int v = 0;
        if (r.reply.size() == 4) std::memcpy(&v, r.reply.data(), 4);
        return v;
    };

    // The first word is the register and the second its value. Result 0 does not say that the
    // write succeeded, since it is also 0 for the failing writes below; outcome() tells that.
    EXPECT_EQ(control(3, 206, words({10, 500})).result, 0);
    EXPECT_EQ(outcome(), 1);
    EXPECT_EQ(server.get_register(1, 10), 500);

    // A start register and then the values: 1, 2 and 3 go to registers 100, 101 and 102, so 102
    // holds 3.
    EXPECT_EQ(control(3, 210, words({100, 1, 2, 3})).result, 0);
    EXPECT_EQ(outcome(), 1);
    EXPECT_EQ(server.get_register(1, 102), 3);

    server.wrong_echo = true;
    EXPECT_EQ(control(3, 206, words({10, 600})).result, 0);
    EXPECT_EQ(outcome(), 3);
    EXPECT_EQ(control(3, 210, words({100, 7, 8})).result, 0);
    EXPECT_EQ(outcome(), 3);

    // wrong_echo is still set, but with no answer there is no echo to judge, so the outcome
    // changes from 3 to -1.
    server.answering = false;
    EXPECT_EQ(control(3, 206, words({10, 700})).result, 0);
    EXPECT_EQ(outcome(), -1) << "an unanswered write stays unconfirmed";
}

INSTANTIATE_TEST_SUITE_P(OverTcpAndPty, Writes, ::testing::Values(Transport::Tcp, Transport::Rtu),
                         [](const auto& p) { return p.param == Transport::Tcp ? "Tcp" : "Pty"; });

TEST_F(Link, AMeterThatStopsAnsweringIsReportedAndRecovers) {
    ModbusTestServer server(Transport::Tcp);
    load_meter(server);
    start(std::string("[") += tcp_device(5, server.port()) + "]");
    ASSERT_TRUE(eventually([&] { return status(0).cycles >= 2; }));
    server.answering = false;
    ASSERT_TRUE(eventually([&] { return status(0).errors >= 2; }));
    // Taken after the errors have begun, so the two further cycles waited for below show that
    // polling has resumed.
    const auto cycles_while_down = status(0).cycles;
    EXPECT_NE(status(0).last_error.find("timed out"), std::string::npos) << status(0).last_error;
    server.answering = true;
    ASSERT_TRUE(eventually([&] { return status(0).cycles >= cycles_while_down + 2; }));
    controller->request_stop();
    controller->wait();

    // Between a failed exchange and the next good cycle nothing is handed
    // out; the controller's own word on the device (health, a hint) may
    // come between.
    std::vector<std::string> seen = names(read_events(), 5);
    std::erase_if(seen, [](const std::string& e) { return e == "health" || e == "hint"; });
    // Compares neighbours. Writing i + 1 < size() instead of subtracting from the size keeps an
    // empty list from wrapping round.
    for (std::size_t i = 0; i + 1 < seen.size(); ++i) {
        if (seen[i] == "on_error") {
            // After a failure comes another failure or SendSP, the first event of a good cycle; a
            // history or snapshot event here would mean a failed poll had been passed on.
            EXPECT_TRUE(seen[i + 1] == "on_error" || seen[i + 1] == "SendSP") << seen[i + 1];
        }
    }
}

TEST_F(Link, AGatewayThatRestartsIsReachedAgainWithoutARestart) {
    auto server = std::make_unique<ModbusTestServer>(Transport::Tcp);
    // Read while the server exists, since its successor must listen on the same port for the
    // unchanged configuration to reach it.
    const int port = server->port();
    load_meter(*server);
    start(std::string("[") += tcp_device(5, port) + "]");
    ASSERT_TRUE(eventually([&] { return status(0).cycles >= 2; }));
    server.reset();  // the gateway goes away, its connections with it
    ASSERT_TRUE(eventually([&] { return status(0).errors >= 1; }));
    server = std::make_unique<ModbusTestServer>(Transport::Tcp, std::vector<int>{1}, port);
    // Another voltage than before, so 230.0 can come from the new server alone and not from a
    // reading kept from the old one.
    load_meter(*server, 1, 23000);
    ASSERT_TRUE(eventually([&] { return snapshot_of(5)["A相电压"].asDouble() == 230.0; },
                           std::chrono::seconds(20)))
        << status(0).last_error;
}

// A link waits for a device's next poll in slices of a second; a request
// or a stop that comes meanwhile is taken at once, not at the slice's end.
TEST_F(Link, ALinkWaitingForItsNextPollServesRequestsAndStopsAtOnce) {
    ModbusTestServer server(Transport::Tcp);
    load_meter(server);
    // With 60 seconds between polls, the link has nothing to do after its first cycle but wait.
    start(
        R"([{"type": "yd2010", "data_id": 5, "interval_ms": 60000, "settings": {"tcp": "127.0.0.1:)" +
        std::to_string(server.port()) + R"(", "appSetting": {"b_mode": 2}}}])");
    ASSERT_TRUE(eventually([&] { return status(0).cycles >= 1; }));
    const auto started = std::chrono::steady_clock::now();
    // control() blocks until its reply is there, so the three requests go one after another and
    // any delays add up.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(control(5, 1, {}, 4).result, 0);
    controller->request_stop();
    controller->wait();
    // The bound is shorter than a single slice, so waiting out whole slices for these would exceed
    // it.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(900))
        << "three requests and a stop, each waiting for the end of a slice";
}

TEST(PollInterval, AMeterThatKeepsFailingIsAskedLessOftenUpToThirtySeconds) {
    using ms = std::chrono::milliseconds;
    // With a base of 1000 ms the wait doubles from the third failure on: 2000, then 4000 at the
    // fourth; the seventh would make 32000 and is held at 30000. A base of 0 still backs off, to
    // 200 at the third failure. A base already above the cap, 60000, is kept and not shortened.
    const struct {
        int base, failures, expected;
    } cases[] = {
        {1000, 0, 1000},   {1000, 2, 1000}, {1000, 3, 2000}, {1000, 4, 4000},   {1000, 7, 30000},
        {1000, 50, 30000}, {0, 0, 0},       {0, 3, 200},     {60000, 9, 60000},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(devhost::poll_interval(ms(c.base), c.failures), ms(c.expected))
            << c.base << " ms after " << c.failures << " failures";
    }
}

TEST_F(Link, TwoMetersOnOneGatewayEachGetTheirOwnValues) {
    ModbusTestServer server(Transport::Tcp, {1, 2});
    load_meter(server, 1, 22000);
    load_meter(server, 2, 23000);
    // Both devices name the same address and differ in the slave number, so they share a link; the
    // voltages, 220 and 230, show a mix-up at once.
    start(std::string("[") += tcp_device(1, server.port(), R"(, "slave": 1)") + ", " +
                              tcp_device(2, server.port(), R"(, "slave": 2)") + "]",
          3);
    controller->wait();
    const auto snapshots = last_snapshots();
    // at() throws for a device without any snapshot, which fails the test instead of comparing
    // with an empty value.
    EXPECT_EQ(snapshots.at(1)["A相电压"].asDouble(), 220.0);
    EXPECT_EQ(snapshots.at(2)["A相电压"].asDouble(), 230.0);
    EXPECT_EQ(status(0).cycles, 3u);
    EXPECT_EQ(status(1).cycles, 3u);
}

TEST_F(Link, ADeviceWhoseSettingsFailIsLeftOutAndTheOthersRun) {
    ModbusTestServer server(Transport::Tcp, {1, 2});
    load_meter(server, 2);
    work.write("ini/9.ini", "[ALARM]\nx=1\n");  // mode 1 needs an [AI] section
    // The device that fails stands first, so the set-up has to carry on past it to reach the good
    // one.
    start(std::string("[") += tcp_device(9, server.port(), R"(, "slave": 1)", 1) + ", " +
                              tcp_device(2, server.port(), R"(, "slave": 2)") + "]",
          1);
    controller->wait();
    EXPECT_NE(problems.str().find("devices[0] (data id 9)"), std::string::npos) << problems.str();
    EXPECT_NE(problems.str().find("No such node"), std::string::npos) << problems.str();
    // The failed device keeps its place in devices(), marked inactive, so index 1 is still the
    // second device of the configuration.
    EXPECT_FALSE(controller->devices()[0]->active);
    EXPECT_EQ(status(1).cycles, 1u);
    EXPECT_EQ(status(0).cycles, 0u);
}

TEST_F(Link, MoreLinksThanOneDevhostDrivesAreRefusedAtTheStart) {
    // Set up only: nothing is polled.
    const auto set_up = [&](const std::string& devices) {
        config = devhost::parse_controller_config(R"({"devices": )" + devices + "}",
                                                  work.path().string() + "/controller.json",
                                                  YD2010_PLUGIN_DIR);
        event_log = std::make_unique<devhost::EventLog>();
        // A controller local to this call, never started and gone on return, so the two
        // configurations below do not add up.
        devhost::Controller c(config, *event_log);
        c.set_up(problems);
    };
    const auto links = [](std::size_t n) {
        std::string devices;
        for (std::size_t i = 0; i < n; ++i) {
            // A port of its own for each device makes each a link of its own. The list ends in a
            // comma, which the caller overwrites with the closing bracket.
            devices += tcp_device(static_cast<int>(i + 1), static_cast<int>(10000 + i)) + ",";
        }
        return devices;
    };
    // In a child whose hard descriptor limit allows 1,000 links: the
    // limit cannot be raised again once lowered.
    constexpr std::size_t kMost = 1000;
    const auto refused_beyond_the_limit = [&] {
        rlimit limit{kMost + devhost::kDescriptorsBesideLinks,
                     kMost + devhost::kDescriptorsBesideLinks};
        // Exit code 3 tells a limit that could not be set from code 1, a configuration wrongly
        // accepted.
        if (setrlimit(RLIMIT_NOFILE, &limit) != 0) std::_Exit(3);
        // One link past the bound, and many devices sharing one gateway
        // besides: devices on one link count once.
        std::string devices = std::string("[") += links(kMost + 1);
        // Fifty devices on port 9999 add a single link: 1001 and 1 make the 1002 of the expected
        // message.
        for (int slave = 1; slave <= 50; ++slave) {
            devices +=
                tcp_device(5000 + slave, 9999, R"(, "slave": )" + std::to_string(slave)) + ",";
        }
        devices.back() = ']';
        try {
            set_up(devices);
            std::cerr << "set up with " << kMost + 2 << " links";
            std::_Exit(1);
        } catch (const devhost::ConfigError& e) {
            // Goes to standard error, where EXPECT_EXIT looks for its pattern.
            std::cerr << e.what();
        }
        // Exactly 1000 links must still be accepted, which pins the bound from the other side.
        devices = std::string("[") += links(kMost);
        devices.back() = ']';
        set_up(devices);
        std::_Exit(0);
    };
    // The child reaches exit code 0 after it has refused 1002 links and then set up 1000, so code
    // and message together prove both halves.
    EXPECT_EXIT(refused_beyond_the_limit(), ::testing::ExitedWithCode(0),
                "devices: 1002 links, but one devhost drives at most 1000 .*raise the limit");
}

}  // namespace
