// Every path of the driver across a real Modbus link, from the simulated
// meter's registers to what devhost's event log shows a host receiving.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <chrono>
#include <cerrno>
#include <cstring>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/e2e_fixture.h"
#include "tests/support/history_records.h"

namespace e2e {
namespace {

// The fixture comes from EndToEnd and the line from the parameter, so the body below runs once
// over RTU and once over TCP with the same registers and the same expected values.
class Snapshot : public EndToEnd, public ::testing::WithParamInterface<Line> {};

TEST_P(Snapshot, ValuesAreExactOverTheLine) {
    // Keys are register addresses and values are raw words. The negative entries come back as
    // negative readings, while 46811, which lies above 32767, comes back as a positive frequency,
    // so the sign handling differs by register. Registers 33 and 34 form one 32-bit count with the
    // low word first, as do 35 and 36.
    start_meter(GetParam(), R"({"steps": [{"cycle": 0, "set": {
        "0": 22012, "2": 1234, "4": -200, "5": 9876, "7": -1, "27": 46811,
        "33": 0, "34": 1, "35": 50, "36": 0, "782": 100, "784": 40}}]})");
    const auto events = run_devhost(2, R"("appSetting": {"b_mode": 2})");
    const auto snaps = of(events, "snapshot");
    // Each of the two cycles yields one snapshot. The size is asserted before back() is used,
    // since back() on an empty vector is undefined.
    ASSERT_EQ(snaps.size(), 2u);
    const Json::Value& s = snaps.back()["snapshot"];
    // Single-precision readings, written as the floats they are.
    EXPECT_EQ(static_cast<float>(s["A相电压"].asDouble()), 220.12f);
    EXPECT_EQ(static_cast<float>(s["A相电流"].asDouble()), 2.468f);
    EXPECT_EQ(s["A相有功功率"].asDouble(), -1.6);
    EXPECT_EQ(s["A相功率因数"].asDouble(), 0.9876);
    EXPECT_EQ(s["A相视在功率"].asDouble(), -0.004);
    EXPECT_EQ(s["频率"].asDouble(), 50.00023343);
    // Words 0 and 1 make 1 x 65536 + 0 = 65536 counts, and at 0.02 a count that is 1310.72. The
    // next pair holds 50 and 0, so 50 x 0.02 = 1.0. With the words swapped the first reading would
    // be 0.02.
    EXPECT_EQ(s["正向有功电能"].asDouble(), 1310.72);
    EXPECT_EQ(s["反向有功电能"].asDouble(), 1.0);
    EXPECT_EQ(s["PT"].asDouble(), 100.0);
    EXPECT_EQ(s["CT"].asDouble(), 40.0);
    const auto records = of(events, "SendSP");
    ASSERT_EQ(records.size(), 2u);
    // Twelve hex digits are the first six bytes of the record. The id 42 is 2a 00 00 00 as a
    // four-byte little-endian number, and 22012 is 0x55FC, stored as fc 55.
    EXPECT_EQ(records[0]["record"].asString().substr(0, 12), "2a000000fc55") << "data id 42, 22012";
}

// The lambda turns the parameter into the last part of the test's name, which GoogleTest requires
// to be unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(OverRtuAndTcp, Snapshot, ::testing::Values(Line::Rtu, Line::Tcp),
                         [](const auto& p) { return p.param == Line::Rtu ? "Rtu" : "Tcp"; });

// The active flag reported for an alarm id in each cycle.
std::vector<bool> flags_of(const std::vector<Json::Value>& events, const std::string& alarm_id) {
    std::vector<bool> out;
    for (const auto& e : events) {
        // Flags are collected in log order, so a position in the result stands for a cycle only
        // while the alarm is checked once per cycle. An id that was not checked gives an empty
        // vector, which fails a comparison with expected flags.
        if (e["event"] == "CheckThresholdBool" && e["alarm_id"] == alarm_id) {
            out.push_back(e["active"].asBool());
        }
    }
    return out;
}

TEST_F(EndToEnd, ThresholdAlarmsRiseAndClearWithHysteresis) {
    start_meter(Line::Rtu, R"({"steps": [
        {"cycle": 1, "set": {"A相电压": 230}}, {"cycle": 2, "set": {"A相电压": 240}},
        {"cycle": 3, "set": {"A相电压": 238}}, {"cycle": 4, "set": {"A相电压": 236}},
        {"cycle": 5, "set": {"A相电压": 235}}, {"cycle": 6, "set": {"A相电压": 231}},
        {"cycle": 7, "set": {"A相电压": 210}}, {"cycle": 8, "set": {"A相电压": 214}},
        {"cycle": 9, "set": {"A相电压": 215}}]})");
    const auto events = run_devhost(9, R"("appSetting": {"b_mode": 5}, "thresholdSetting": {"a": {
        "ID": "0418", "SignalName": "A相电压",
        "UpValue": 240, "UpReconverValue": 235, "UpAlarmLevel": 2,
        "LowValue": 210, "LowReconverValue": 215, "LowAlarmLevel": 2}})");
    // The upper alarm rises at the limit itself, 240, stands through 238 and 236, and clears on
    // reaching 235, not below it. A check against 240 alone would already have dropped it at 238.
    // The id is the configured 0418 followed by 001.
    EXPECT_EQ(flags_of(events, "0418001"),
              (std::vector<bool>{false, true, true, true, false, false, false, false, false}));
    // The lower alarm mirrors this: it rises at exactly 210, still stands at 214 and clears at
    // 215. Its suffix is 003, so both alarms of one signal can be followed separately in the same
    // log.
    EXPECT_EQ(flags_of(events, "0418003"),
              (std::vector<bool>{false, false, false, false, false, false, true, true, false}));
    for (const auto& e : of(events, "CheckThresholdBool")) {
        if (e["alarm_id"] == "0418001" && e["active"].asBool()) {
            // rfind with position 0 can match only at the start of the text, so a result of 0
            // means the text begins with this prefix.
            EXPECT_EQ(e["alarm_text"].asString().rfind("当前值", 0), 0u);
            EXPECT_NE(e["alarm_text"].asString().find("高于阈值:240"), std::string::npos);
        }
    }
}

// The live view's last frame shows the last cycle, its values and its
// alarm texts, though the cycles came faster than the view's snapshots.
TEST_F(EndToEnd, TheLastFrameShowsTheLastCycle) {
    // The ramp gives one value per cycle, 245, 246, 247, 248 and 249. All five lie above 240, so
    // the alarm rises in the first cycle and stays up, and only the number in its text can show
    // which cycle a frame belongs to.
    start_meter(Line::Tcp, R"({"steps": [
        {"cycle": 1, "until": 5, "ramp": {"A相电压": [245, 249]}}]})");
    write_config(R"("appSetting": {"b_mode": 5}, "thresholdSetting": {"a": {
        "ID": "0418", "SignalName": "A相电压", "UpValue": 240, "UpReconverValue": 235,
        "UpAlarmLevel": 2}})");
    std::vector<std::string> argv = target_command(DEVHOST_PATH);
    argv.insert(argv.end(), {"run", path("controller.json"), "--cycles", "5"});
    ChildProcess devhost(argv, path("devhost.out"), path("devhost.err"));
    ASSERT_EQ(devhost.wait(std::chrono::seconds(30)), 0) << devhost.err();
    const std::string view = devhost.out();
    // The output holds the frames one after another. Searching backwards for the stop mark and
    // cutting there drops the earlier frames, whose older values would otherwise break the checks
    // for absent values below.
    const auto last = view.rfind("(stopped)");
    ASSERT_NE(last, std::string::npos) << view;
    const std::string frame = view.substr(last);
    // The changes keep the text each alarm was raised with: the standing
    // alarms' own lines alone.
    std::string standing;
    std::istringstream lines(frame);
    for (std::string line; std::getline(lines, line);) {
        // Only lines that begin with this exact indent and word count as standing alarms. Other
        // lines of the frame may rightly quote 245, the value at which the alarm was raised.
        if (line.rfind("  alarm ", 0) == 0) standing += line + '\n';
    }
    EXPECT_NE(frame.find("cycles 5 "), std::string::npos) << frame;
    EXPECT_NE(frame.find("A相电压 249V"), std::string::npos) << frame;
    EXPECT_NE(standing.find("0418001 A相电压: 当前值249高于阈值:240"), std::string::npos) << frame;
    for (const char* earlier : {"245", "246", "247", "248"}) {
        EXPECT_EQ(frame.find(std::string("A相电压 ") + earlier), std::string::npos) << frame;
        EXPECT_EQ(standing.find(std::string("当前值") + earlier), std::string::npos) << frame;
    }
}

TEST_F(EndToEnd, UnicomRuleFileReportsItsSignals) {
    // The rule file has to exist before devhost starts. Each [AI] entry maps a signal to an id and
    // a display name, and the checks below expect that name, "phase A", in place of the signal's
    // own.
    work.write("ini/unicom/yd2010.ini",
               "[AI]\nA相电压=0102030405,phase A\n频率=0102030409,frequency\n[ALARM]\nx_y=1\n");
    start_meter(Line::Tcp, R"({"steps": [{"cycle": 1, "set": {"A相电压": 231.5, "频率": 50}}]})");
    // Both host settings are keyed by 0106030415, not by the 0102030405 of the rule file. The
    // threshold id differs from the file's id in two digits: the fourth goes from 2 to 6 and the
    // ninth from 0 to 1.
    const auto events = run_devhost(
        1, R"("appSetting": {"b_mode": 1})",
        R"(, "ao_settings": {"0106030415": {"delta": 1}}, "thresholds": {"0106030415": {"above": 230}})");
    const auto checks = of(events, "CheckThreshold");
    // One check is made for each of the two [AI] signals, in the order of the file, even though
    // only phase A has a threshold. 0102030409 becomes 0106030419 by the same two digits.
    ASSERT_EQ(checks.size(), 2u);
    EXPECT_EQ(checks[0]["signal_id"], "0106030415");
    EXPECT_EQ(checks[0]["signal_name"], "phase A");
    EXPECT_EQ(checks[0]["value"].asDouble(), 231.5);
    EXPECT_TRUE(checks[0]["raised"].asBool());
    EXPECT_EQ(checks[1]["signal_id"], "0106030419");
    const auto reports = of(events, "CheckAOReport");
    ASSERT_EQ(reports.size(), 1u) << "only phase A has a report setting";
    // The report carries the id as written in the rule file, although its setting was looked up
    // under 0106030415. Mixing up the two forms would leave the host with an id it does not
    // expect.
    EXPECT_EQ(reports[0]["signal_id"], "0102030405");
}

TEST_F(EndToEnd, MobileRuleFileComparesWithTheHostsThresholds) {
    work.write("ini/mobile/yd2010.ini", "[ALARM]\nA相电压_hi=2001,upper\nA相电压_lo=2002,lower\n");
    start_meter(Line::Rtu, R"({"steps": [{"cycle": 1, "set": {"A相电压": 231.5}},
                                          {"cycle": 2, "set": {"A相电压": 205}}]})");
    // The limits come from the host's alarm_values, keyed by the alarm ids that the rule file
    // gives to the _hi and _lo entries. 231.5 is above 230 and raises 2001; 205 is below 210 and
    // raises 2002. Neither value raises both.
    const auto events = run_devhost(2, R"("appSetting": {"b_mode": 3}, "thresholdSetting": {
        "2001": {"SignalName": "over", "NMAlarmID": "N1", "ID": "0418", "SignalNumber": "1"},
        "2002": {"SignalName": "under", "NMAlarmID": "N2", "ID": "0418", "SignalNumber": "3"}})",
                                    R"(, "alarm_levels": {"2001": 2, "2002": 2},
                                       "alarm_values": {"2001": 230, "2002": 210})");
    EXPECT_EQ(flags_of(events, "2001"), (std::vector<bool>{true, false}));
    EXPECT_EQ(flags_of(events, "2002"), (std::vector<bool>{false, true}));
    const auto checks = of(events, "CheckThresholdBool");
    ASSERT_FALSE(checks.empty());
    // The text joins NMAlarmID, ID, SignalNumber and the measured value with semicolons. The first
    // check logged is therefore that of 2001 in the first cycle, at 231.5.
    EXPECT_EQ(checks[0]["alarm_text"], "N1;0418;1;231.5") << "the code text and the value";
}

TEST_F(EndToEnd, AMeterThatStopsAnsweringMidCycleHandsNothingOutAndRecovers) {
    // The second read of cycle 3 goes unanswered.
    start_meter(Line::Rtu, R"({"steps": [{"cycle": 3, "fault": "timeout", "address": 782}]})");
    const auto events = run_devhost(4, R"("appSetting": {"b_mode": 2})");
    std::vector<std::string> seen;
    for (const auto& e : events) {
        const std::string name = e["event"].asString();
        if (name == "SendSP" || name == "on_error") seen.push_back(name);
    }
    // The count given to run_devhost is of completed cycles. The failed third cycle is not one of
    // them, so a fifth attempt follows and four records are sent, with the error between the
    // second and the third.
    EXPECT_EQ(seen, (std::vector<std::string>{"SendSP", "SendSP", "on_error", "SendSP", "SendSP"}));
    const auto errors = of(events, "on_error");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0]["error"].asString().find("782"), std::string::npos) << errors[0]["error"];
    EXPECT_EQ(of(events, "SaveDeviceHistory").size(), 4u);
}

// One way for the meter to answer, with everything the host side should then show. A fault reaches
// the simulated meter either through the scenario, tied to registers, or through its command-line
// arguments.
struct WriteCase {
    const char* name;
    std::string scenario;  // the meter's faults; "" for none
    std::vector<std::string> meter_args;
    int status;           // devhost ctl's exit status for each write
    const char* single;   // its write line for 206 to register 10
    const char* outcome;  // the reply line of code 0 afterwards
};

// GoogleTest finds this overload by argument-dependent lookup, so it must stay in the namespace of
// WriteCase. Without it a failing case would be printed as raw bytes.
void PrintTo(const WriteCase& c, std::ostream* os) { *os << c.name; }

// A fault on the two registers the test writes first, 10 and 3.
std::string on_writes(const std::string& fault) {
    std::string steps;
    for (const char* address : {"10", "3"}) {
        // The separator is empty for the first step and a comma afterwards, which keeps the JSON
        // valid. The range from cycle 0 to 1000000 outlasts the run, so it does not matter in
        // which cycle a write arrives.
        steps += std::string(steps.empty() ? "" : ", ") +
                 R"({"cycle": 0, "until": 1000000, "fault": ")" + fault + R"(", "address": )" +
                 address + "}";
    }
    return R"({"steps": [)" + steps + "]}";
}

class Writes : public EndToEnd, public ::testing::WithParamInterface<WriteCase> {};

// A write through devhost ctl waits for the meter's answer and says with its
// exit status what became of it; code 0, which the device does not handle
// itself, reads the same outcome back.
TEST_P(Writes, CtlSaysWhatTheMeterAnswered) {
    const WriteCase& c = GetParam();
    start_meter(Line::Rtu, c.scenario, c.meter_args);
    auto devhost = start_controller(R"("appSetting": {"b_mode": 2})");

    const auto single = ctl_run({"42", "206", "10", "500"});
    EXPECT_EQ(single.status, c.status) << single.out << single.err;
    // The result line is 0 in all four cases, even when the meter refuses or stays silent: it
    // tells only that the command was taken. What became of the write is in the write line and the
    // exit status.
    EXPECT_NE(single.out.find("result: 0\n"), std::string::npos) << single.out;
    EXPECT_NE(single.out.find(std::string("write: ") + c.single + "\n"), std::string::npos)
        << single.out;
    // Code 0 gives -1 both for a refused and for an unanswered write, so it cannot tell them
    // apart. Only the exit status does, with 4 against 5.
    EXPECT_NE(ctl({"42", "0"}).find(std::string("reply: ") + c.outcome), std::string::npos);

    // Code 210 writes from register 3, the second address that on_writes covers. The same fault
    // must therefore lead to the same exit status and the same stored outcome as the single write
    // did.
    const auto multiple = ctl_run({"42", "210", "3", "1", "2", "3"});
    EXPECT_EQ(multiple.status, c.status) << multiple.out << multiple.err;
    EXPECT_NE(ctl({"42", "0"}).find(std::string("reply: ") + c.outcome), std::string::npos);

    // Handed over only: the outcome is for code 0 to tell.
    const auto handed = ctl_run({"--no-wait", "42", "206", "10", "501"});
    // Without waiting, the status is 0 even in the case where the same write to register 10 ended
    // with 5 above, and no write line is printed because no outcome is known yet.
    EXPECT_EQ(handed.status, 0) << handed.out << handed.err;
    EXPECT_EQ(handed.out.find("write: "), std::string::npos) << handed.out;

    // Failed writes must not stop the polling or the command channel: the device still answers 801
    // with its readings, and SIGTERM still ends devhost with status 0.
    const std::string snapshot = ctl({"42", "801"});
    EXPECT_NE(snapshot.find("PT"), std::string::npos) << snapshot;
    devhost->signal(SIGTERM);
    EXPECT_EQ(devhost->wait(), 0) << devhost->err();
}

// The exit statuses are 0 for confirmed, 3 for a wrong echo, 4 for refused and 5 for no answer.
// Each name becomes part of a test name, so it must be unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(
    Answers, Writes,
    ::testing::Values(
        WriteCase{"Echoed", "", {}, 0, "1 (confirmed by the meter)", "1 (write confirmed)"},
        WriteCase{"WrongEcho",
                  "",
                  {"--fault", "echo"},
                  3,
                  "3 (not confirmed: the meter echoed something else)",
                  "3 (write not confirmed)"},
        WriteCase{"Refused",
                  on_writes("exception:3"),
                  {},
                  4,
                  "-1 (refused by the meter: write of register 10 (function 06): Illegal data "
                  "value (exception 03))",
                  "-1 (no write, or no reply to it yet)"},
        WriteCase{"Unanswered",
                  on_writes("timeout"),
                  {},
                  5,
                  "-1 (no reply from the meter: write of register 10 (function 06): Connection "
                  "timed out)",
                  "-1 (no write, or no reply to it yet)"}),
    [](const auto& p) { return std::string(p.param.name); });

class Refusals : public EndToEnd, public ::testing::WithParamInterface<Line> {};

// A refused write reads as a refused read does, with the meter's exception
// by name and code, in the event log and in the controller's status.
TEST_P(Refusals, AreNamedWithTheMetersExceptionCode) {
    // The two faults use different exception codes, 3 for the write and 2 for the read, so that a
    // message taken from the wrong exchange shows up. The write fault spans the run, while the
    // read fault hits cycle 2 alone.
    start_meter(GetParam(), R"({"steps": [
        {"cycle": 0, "until": 1000000, "fault": "exception:3", "address": 10},
        {"cycle": 2, "fault": "exception:2", "address": 782}]})");
    auto devhost = start_controller(R"("appSetting": {"b_mode": 2})");
    // Past the refused read first, so that the order of the errors is known.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // The deadline keeps a controller that makes no progress from hanging the test.
    while (status_of_devices()[0]["cycles"].asUInt() < 2 &&
           std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // This call waits for the meter's answer, so the status fetched next already includes the
    // refusal. Its exit status is left unchecked here because Writes covers it.
    ctl_run({"42", "206", "10", "500"});
    const Json::Value devices = status_of_devices();
    const std::string refused_write =
        "write of register 10 (function 06): Illegal data value (exception 03)";
    EXPECT_EQ(devices[0]["last_error"].asString(), refused_write);
    EXPECT_EQ(devices[0]["write_outcome"].asInt(), -1);
    // Refused reads and refused writes share one counter: one read at 782 and one write to
    // register 10 make 2.
    EXPECT_EQ(devices[0]["failures"]["exception"].asUInt(), 2u) << devices[0];
    EXPECT_EQ(devices[0]["failures"]["timeout"].asUInt(), 0u) << devices[0];
    devhost->signal(SIGTERM);
    EXPECT_EQ(devhost->wait(), 0) << devhost->err();

    // The log is read only after devhost has exited, so no event can still be on its way.
    std::vector<std::string> seen;
    for (const auto& e : of(read_events(), "on_error")) {
        seen.push_back(e["error"].asString());
        EXPECT_EQ(e["kind"].asString(), "exception");
    }
    EXPECT_EQ(seen, (std::vector<std::string>{
                        "read of 6 registers from 782 (function 03): Illegal data address "
                        "(exception 02)",
                        refused_write}));
}

INSTANTIATE_TEST_SUITE_P(OverRtuAndTcp, Refusals, ::testing::Values(Line::Rtu, Line::Tcp),
                         [](const auto& p) { return p.param == Line::Rtu ? "Rtu" : "Tcp"; });

// Each way a meter can fail an exchange is told apart in the event log, by
// kind, whatever its message says.
TEST_F(EndToEnd, FailedExchangesAreToldApartByKind) {
    const struct {
        const char* fault;
        const char* kind;
    } cases[] = {{"timeout", "timeout"}, {"crc", "crc"}, {"exception:4", "exception"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault);
        // The leading std::string makes each + a string concatenation; two bare literals could not
        // be added. The step names no address, so the fault is not tied to one of the two reads.
        start_meter(Line::Rtu,
                    std::string(R"({"steps": [{"cycle": 2, "fault": ")") + c.fault + R"("}]})");
        const auto events = run_devhost(3, R"("appSetting": {"b_mode": 2})");
        const auto errors = of(events, "on_error");
        // Without this check an empty log would let the loop below pass with nothing compared.
        ASSERT_FALSE(errors.empty());
        for (const auto& e : errors) EXPECT_EQ(e["kind"].asString(), c.kind) << e;
        // The meter is taken down before the next round starts one with another fault.
        meter.reset();
    }
}

// A port on which nothing listens: a gateway that is down.
int dead_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // Zero initialisation leaves the port at 0, which asks the kernel to choose a free one.
    // getsockname then reads back the choice. listen is not called, so a connection to that port
    // is refused.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length) != 0) {
        // The ASSERT macros return without a value and cannot be used in a function that returns
        // int, so the failure is recorded and the function carries on.
        ADD_FAILURE() << "no free port: " << std::strerror(errno);
    }
    ::close(fd);
    return ntohs(a.sin_port);
}

// --cycles ends in time while a meter never answers, and the exit status
// and standard error say which device fell short.
TEST_F(EndToEnd, CyclesEndInTimeWhileAMeterIsDead) {
    start_meter(Line::Tcp, "");
    // This is a printf format: the first %d takes the data id and the second the port. Both
    // devices share all other settings, so only the port separates the live one from the dead one.
    const std::string device = R"({"type": "yd2010", "data_id": %d, "interval_ms": 20,
        "settings": {"tcp": "127.0.0.1:%d", "timeout_ms": 100, "appSetting": {"b_mode": 2}}})";
    char live[512], dead[512];
    std::snprintf(live, sizeof live, device.c_str(), 42, meter->port());
    std::snprintf(dead, sizeof dead, device.c_str(), 43, dead_port());
    work.write("controller.json", std::string(R"({"devices": [)") + live + ", " + dead + "]}");
    const auto started = std::chrono::steady_clock::now();
    ChildProcess devhost(devhost_command({"--cycles", "3"}), path("devhost.out"),
                         path("devhost.err"));
    const int status = devhost.wait(std::chrono::seconds(30));
    const auto took = std::chrono::steady_clock::now() - started;
    // Three cycles of 20 ms and two timeouts of 100 ms on each link, and 2 s to start.
    EXPECT_EQ(status, 3) << devhost.err();
    EXPECT_LT(took, std::chrono::seconds(10));
    const std::string err = devhost.err();
    EXPECT_NE(err.find("data id 43 on "), std::string::npos) << err;
    // The time is the allowance worked out above, not a measurement: 3 x (20 + 2 x 100) ms is 0.66
    // s, and with 2 s for the start it comes to 2.66, printed as 2.7.
    EXPECT_NE(err.find(": 0 of 3 cycles completed in 2.7 s; last error: cannot open link"),
              std::string::npos)
        << err;
    EXPECT_EQ(err.find("data id 42"), std::string::npos) << err;
    const auto events = read_events();
    int stored = 0;
    // The comparison adds 1 for a record of device 42 and 0 for others. The bound is a minimum
    // because the live meter may go on being polled while the dead one uses up its time.
    for (const auto& e : of(events, "SaveDeviceHistory")) stored += e["data_id"] == 42;
    EXPECT_GE(stored, 3);
    for (const auto& e : of(events, "on_error")) {
        if (e["data_id"] == 43) {
            EXPECT_EQ(e["kind"].asString(), "link_down") << e;
        }
    }
}

// The record handed back at a start is what the meter said before: shown
// at once, but no measurement of this run. The meter is silent now, so no
// cycle completes; nothing is stored again, and the alarm that stood is
// restored, not raised anew.
TEST_F(EndToEnd, ARestartAnswersFromTheLastStoredRecordBeforeTheMeterDoes) {
    const std::string settings = R"("appSetting": {"b_mode": 5}, "thresholdSetting": {"a": {
        "ID": "0418", "SignalName": "A相电压", "UpValue": 230, "UpReconverValue": 225,
        "UpAlarmLevel": 1}})";
    start_meter(Line::Rtu, R"({"steps": [{"cycle": 1, "set": {"A相电压": 231.5}}]})");
    const auto first = run_devhost(3, settings, "", R"("history": "history.db", )");
    const auto stored = of(first, "SaveDeviceHistory");
    ASSERT_EQ(stored.size(), 3u);
    meter.reset();

    start_meter(Line::Rtu, "", {"--fault", "timeout"});
    write_config(settings, "", R"("history": "history.db", )");
    ChildProcess devhost(devhost_command({"--cycles", "1"}), path("devhost.out"),
                         path("devhost.err"));
    // Status 3 again means that a device fell short: 0 of the 1 cycle asked for was completed,
    // although a restored record was handed out.
    EXPECT_EQ(devhost.wait(std::chrono::seconds(60)), 3)
        << "the stored record completes no cycle: " << devhost.err();
    const auto second = read_events();

    const auto sent = of(second, "SendSP");
    ASSERT_FALSE(sent.empty());
    const std::string last = stored.back()["record"].asString();
    const std::string again = sent.front()["record"].asString();
    // The record is in hex, two digits a byte. The time field starts at byte 98 of 105, so 196
    // digits cover everything before it and the last 14 are left out, since the time may differ.
    EXPECT_EQ(again.substr(0, 196), last.substr(0, 196)) << "all but the 7-byte time field";
    EXPECT_TRUE(sent.front()["restored"].asBool());
    const auto saved = of(second, "SaveDeviceHistory");
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_TRUE(saved.front()["restored"].asBool());
    const auto snaps = of(second, "snapshot");
    ASSERT_EQ(snaps.size(), 1u);
    EXPECT_TRUE(snaps.front()["restored"].asBool());
    EXPECT_EQ(snaps.front()["snapshot"]["A相电压"].asDouble(), 231.5);
    const auto checks = of(second, "CheckThresholdBool");
    ASSERT_FALSE(checks.empty());
    EXPECT_TRUE(checks.front()["active"].asBool());
    EXPECT_TRUE(checks.front()["restored"].asBool()) << "the alarm stood before the start";

    SqliteFile file(path("history.db"));
    // The single SaveDeviceHistory event of the second run is marked as restored and adds no row,
    // so the three rows of the first run are still the whole table.
    EXPECT_EQ(file.number("SELECT count(*) FROM history"), 3) << "no row stamped with the start";
}

}  // namespace
}  // namespace e2e
