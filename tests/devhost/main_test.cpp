// devhost as an operator runs it: a configuration file, a plug-in directory,
// a Modbus server to poll, and what it prints.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <json/reader.h>

#include "tests/support/child_process.h"
#include "tests/support/event_file.h"
#include "tests/support/eventually.h"
#include "tests/support/free_port.h"
#include "tests/support/modbus_test_server.h"
#include "tests/support/pty_output.h"
#include "tests/support/target_command.h"
#include "tests/support/temp_work_dir.h"

#include "yd_version.h"

namespace {

// Each test gets a work directory of its own, and path() names files within it. The processes that
// run() starts write to out.txt and err.txt there, so a test that starts several waits for one and
// reads its output before it starts the next.
class Devhost : public ::testing::Test {
protected:
    std::string path(const std::string& name) const { return (work.path() / name).string(); }

    // target_command gives the words that start the program, possibly more than one, so the
    // arguments are appended to it and not put at a fixed place. The process is returned still
    // running, for the test to signal or wait for.
    std::unique_ptr<ChildProcess> run(std::vector<std::string> args) {
        std::vector<std::string> argv = target_command(DEVHOST_PATH);
        argv.insert(argv.end(), args.begin(), args.end());
        return std::make_unique<ChildProcess>(argv, path("out.txt"), path("err.txt"));
    }

    // extra_device is spliced in before the first device's closing brace. To add a device it must
    // therefore begin by closing the first one and leave its own last brace open, as the text "},
    // {..." in the tracing test does. Left empty, it gives one device, data id 12, polled every 20
    // ms in mode 2, for which these tests write no rule file.
    std::string tcp_config(int port, const std::string& extra_device = "") const {
        return R"({"devices": [{"type": "yd2010", "data_id": 12, "interval_ms": 20,
                   "settings": {"tcp": "127.0.0.1:)" +
               std::to_string(port) + R"(", "appSetting": {"b_mode": 2}})" + extra_device + "}]}";
    }

    TempWorkDir work;
};

// --help shows the usage on standard output and succeeds; a wrong command
// line shows it on standard error and fails with 2; for devhost, for each of
// its commands and for the simulator.
TEST_F(Devhost, HelpIsAskedForOrGivenWithAWrongCommandLine) {
    // The simulator's row for a wrong option expects only the pointer to --help, since it does not
    // print its usage with a mistake. The row with --cycle shows that a shortened option name is
    // not accepted for --cycles.
    const struct {
        std::string program;
        std::vector<std::string> args;
        int status;
        bool on_stdout;
        const char* usage;
    } cases[] = {
        {DEVHOST_PATH, {"--help"}, 0, true, "Usage: devhost"},
        {DEVHOST_PATH, {"run", "--help"}, 0, true, "Usage: devhost run"},
        {DEVHOST_PATH, {"ctl", "--help"}, 0, true, "Usage: devhost ctl"},
        {DEVHOST_PATH, {"ctl", "s.sock", "trace", "--help"}, 0, true, "Usage: devhost ctl trace"},
        {DEVHOST_PATH, {"history", "--help"}, 0, true, "Usage: devhost history"},
        {DEVHOST_PATH, {"check", "--help"}, 0, true, "Usage: devhost check"},
        {YD2010_SIM_PATH, {"--help"}, 0, true, "Usage: yd2010-sim"},
        {DEVHOST_PATH, {}, 2, false, "Usage: devhost"},
        {DEVHOST_PATH, {"reboot"}, 2, false, "Usage: devhost"},
        {DEVHOST_PATH, {"run"}, 2, false, "Usage: devhost run"},
        {DEVHOST_PATH, {"run", "c.json", "--cycle", "3"}, 2, false, "Usage: devhost run"},
        {YD2010_SIM_PATH, {"--bogus"}, 2, false, "Run yd2010-sim --help for the options."},
    };
    for (const auto& c : cases) {
        std::vector<std::string> argv = target_command(c.program);
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        ChildProcess p(argv, path("out.txt"), path("err.txt"));
        const std::string what = c.program + (c.args.empty() ? "" : " " + c.args[0]);
        // The process is waited for first, so that the output read below is complete.
        EXPECT_EQ(p.wait(), c.status) << what;
        const std::string shown = c.on_stdout ? p.out() : p.err();
        EXPECT_NE(shown.find(c.usage), std::string::npos) << what << ": " << shown;
        // Asked-for help leaves standard error empty, so a script can pipe it. The other way round
        // is not checked.
        if (c.on_stdout) {
            EXPECT_EQ(p.err(), "") << what;
        }
    }
}

// Every number of the command line is checked as its option's text, before
// anything starts: the refusal names the option, what it takes and what it
// was given, and the usage of the command follows.
TEST_F(Devhost, NumbersOfTheCommandLineAreRefusedWithWhatTheyTake) {
    // The bounds are tried from just outside: 18446744073709551616 is 2 to the 64th, one more than
    // 64 bits hold, and 4294967296 one more than 32 bits hold. Converted without a check they
    // could wrap to 0. The leading blank in " 5" is refused as well.
    const struct {
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        {{"run", "c.json", "--cycles", "-3"},
         "--cycles: takes a whole number from 1 to 18446744073709551615, not \"-3\""},
        {{"run", "c.json", "--cycles", "18446744073709551616"},
         "--cycles: takes a whole number from 1 to 18446744073709551615, not "
         "\"18446744073709551616\""},
        {{"run", "c.json", "--trace", "12", "--trace", "x"},
         "--trace: takes a data id, a whole number from 0 to 4294967295, not \"x\""},
        {{"history", "h.db", "--data-id", "4294967296"},
         "--data-id: takes a whole number from 0 to 4294967295, not \"4294967296\""},
        {{"history", "h.db", "--last", "0"},
         "--last: takes a whole number from 1 to 1000000000, not \"0\""},
        {{"history", "h.db", "--last", " 5"}, "--last: takes a whole number"},
        {{"history", "h.db", "--until", "2026-12-19 24:00"},
         "--until: \"2026-12-19 24:00\" is no time (hours are 00 to 23)"},
    };
    // Neither c.json nor h.db exists in the work directory. That the refusal still speaks of the
    // number shows that the command line is checked before the files are opened.
    for (const auto& c : cases) {
        auto p = run(c.args);
        EXPECT_EQ(p->wait(), 2) << c.message;
        EXPECT_NE(p->err().find(std::string("devhost: ") + c.message), std::string::npos)
            << p->err();
        // The first argument is the command, so this asks for the usage of that command and not
        // for the general one.
        EXPECT_NE(p->err().find("Usage: devhost " + c.args[0]), std::string::npos) << p->err();
    }
}

// A number with a leading zero is decimal, as it reads: --trace 010 is data
// id 10, not the 8 that CLI11 alone would read.
TEST_F(Devhost, ANumberWithALeadingZeroIsDecimal) {
    // The device has data id 8, the value of 010 read as octal. Read that way the trace would find
    // its device and the run would start; read as decimal it names 10, which no device has.
    work.write("controller.json", R"({"devices": [{"type": "yd2010", "data_id": 8,
        "settings": {"tcp": "127.0.0.1:9", "appSetting": {"b_mode": 2}}}]})");
    // The --seconds bound ends the run by itself should the trace be accepted after all, so a
    // failure does not hang the test.
    auto p = run({"run", path("controller.json"), "--events", path("events.jsonl"), "--seconds",
                  "1", "--trace", "010"});
    EXPECT_EQ(p->wait(), 2);
    EXPECT_NE(p->err().find("--trace 10: no polled device has data id 10"), std::string::npos)
        << p->err();
}

// A first word devhost does not have is named as a command or an option,
// and an option a command does not have as an option, with the one meant
// where it is near, before the usage.
TEST_F(Devhost, AnUnknownCommandOrOptionIsNamedAsWhatItIs) {
    // Each message ends with its line end, so a suggestion too many would show. --quiet is near no
    // option and must get none. In the ctl row the value -5 stands before the misspelt option, and
    // the message must name the latter, so a negative value is not mistaken for an option.
    const struct {
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        {{"bogus"}, "devhost: unknown command bogus (run, check, scan, history, ctl)\n"},
        {{"-V"}, "devhost: -V: unknown option; --version\n"},
        {{"--verison"}, "devhost: --verison: unknown option; --version\n"},
        {{"--quiet", "run"}, "devhost: --quiet: unknown option\n"},
        // Within a command, its own options are the ones meant.
        {{"run", "c.json", "--cylces", "3"}, "devhost: --cylces: unknown option; --cycles\n"},
        {{"run", "c.json", "--seconds", "5", "--quiet"}, "devhost: --quiet: unknown option\n"},
        {{"history", "h.db", "--lats=3"}, "devhost: --lats: unknown option; --last\n"},
        {{"check", "c.json", "--usr", "nobody"}, "devhost: --usr: unknown option; --user\n"},
        {{"ctl", "s.sock", "7", "-5", "--no-wiat"},
         "devhost: --no-wiat: unknown option; --no-wait\n"},
    };
    for (const auto& c : cases) {
        auto p = run(c.args);
        EXPECT_EQ(p->wait(), 2) << c.message;
        // rfind with position 0 looks at the very start of the output only: the message must come
        // first, with the usage after it.
        EXPECT_EQ(p->err().rfind(c.message, 0), 0u) << p->err();
        EXPECT_NE(p->err().find("Usage: devhost"), std::string::npos) << p->err();
    }
}

// Each value in the usage says what it takes: a file, a path, a number
// with its range, one of a few words; none is mere TEXT.
TEST_F(Devhost, TheUsageNamesWhatEachValueTakes) {
    // The program is devhost unless a row names another, as the last one does for the simulator.
    // Only parts of the usage are listed, so options can be added without touching this table.
    const struct {
        std::vector<std::string> args;
        std::vector<const char*> shown;
        std::string program = DEVHOST_PATH;
    } cases[] = {
        {{"run", "--help"},
         {"CONFIG FILE REQUIRED", "--events PATH", "--events-level all|changes",
          "--cycles UINT:1 to 18446744073709551615"}},
        {{"check", "--help"}, {"CONFIG FILE REQUIRED"}},
        {{"history", "--help"},
         {"DB FILE REQUIRED", "--plugin-dir DIR", "--since TIME", "--last INT:1 to 1000000000"}},
        {{"ctl", "--help"}, {"SOCKET PATH REQUIRED", "WORDS WORD ..."}},
        {{"--help"},
         {"--tcp PORT:0 to 65535", "--slave N:1 to 247", "--parity N|E|O", "--pf PF:-1 to 1",
          "--seed N:0 to 4294967295", "--fault WORD[@CYCLES]", "--scenario FILE"},
         YD2010_SIM_PATH},
    };
    for (const auto& c : cases) {
        std::vector<std::string> argv = target_command(c.program);
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        auto p = std::make_unique<ChildProcess>(argv, path("out.txt"), path("err.txt"));
        EXPECT_EQ(p->wait(), 0) << c.args[0];
        for (const char* shown : c.shown)
            EXPECT_NE(p->out().find(shown), std::string::npos) << p->out();
        // TEXT is what CLI11 prints for a string option without a type name of its own, so this
        // search covers options that the rows above do not list.
        EXPECT_EQ(p->out().find(" TEXT"), std::string::npos) << p->out();
    }
}

// The simulator's mistakes are one line each and a pointer to --help, not
// its forty lines of usage.
TEST_F(Devhost, TheSimulatorTellsAMistakeInOneLine) {
    // These rows cover each kind of mistake once: an unknown option, a missing value, a number out
    // of range or malformed, a word that is not in the list, two options that exclude each other,
    // and a stray word.
    const struct {
        std::vector<std::string> args;
        const char* line;
    } cases[] = {
        {{"--bogus"}, "yd2010-sim: unknown option \"--bogus\""},
        {{"--slave", "300"},
         "yd2010-sim: --slave: expected a whole number from 1 to 247, got \"300\""},
        {{"--tcp"}, "yd2010-sim: --tcp: needs a value"},
        {{"--voltage", "2x0"},
         "yd2010-sim: --voltage: expected a number from 0 to 655, got \"2x0\""},
        {{"--pf", "1.5"}, "yd2010-sim: --pf: expected a number from -1 to 1, got \"1.5\""},
        {{"--seed", "-1"},
         "yd2010-sim: --seed: expected a whole number from 0 to 4294967295, got \"-1\""},
        {{"--parity", "e"}, "yd2010-sim: --parity: expected N, E or O, got \"e\""},
        {{"--fault", "smoke"},
         "yd2010-sim: --fault: fault \"smoke\": expected timeout, crc, echo, exception[:CODE] or "
         "delay:MS"},
        {{"--tcp", "0", "--rtu-tcp", "0"},
         "yd2010-sim: --tcp: give one of --tcp and --rtu-tcp, once"},
        {{"--verbose", "stray"}, "yd2010-sim: unknown option \"stray\""},
    };
    for (const auto& c : cases) {
        // Put together here and not by run(), which starts devhost only.
        std::vector<std::string> argv = target_command(YD2010_SIM_PATH);
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        ChildProcess p(argv, path("out.txt"), path("err.txt"));
        EXPECT_EQ(p.wait(), 2) << c.line;
        // Compared whole, so a second line of explanation or any of the usage would fail the test.
        EXPECT_EQ(p.err(), std::string(c.line) + "\nRun yd2010-sim --help for the options.\n");
    }
}

// Both programs say which version they are, set once in the build.
TEST_F(Devhost, BothProgramsPrintTheirVersion) {
    // The pair holds the path to start and the name that the program must print, since the path
    // need not end in that name.
    for (const auto& [program, name] :
         {std::pair<std::string, std::string>{DEVHOST_PATH, "devhost"},
          std::pair<std::string, std::string>{YD2010_SIM_PATH, "yd2010-sim"}}) {
        std::vector<std::string> argv = target_command(program);
        argv.push_back("--version");
        ChildProcess p(argv, path("out.txt"), path("err.txt"));
        EXPECT_EQ(p.wait(), 0) << name;
        // YD_VERSION is a string literal that the compiler joins to the blank before it. Only the
        // start of the output is compared, so more may follow the version.
        EXPECT_EQ(p.out().rfind(name + " " YD_VERSION, 0), 0u) << p.out();
    }
}

// check reads a configuration and sets its devices up as run would, down to
// their rule files, and polls nothing: the link below has no meter behind it.
TEST_F(Devhost, CheckSetsTheDevicesUpWithoutPollingThem) {
    // Mode 1 is the one that needs a rule file, so the rows that reuse this text differ only in
    // the file that lies beside it.
    const std::string config = R"({"devices": [{"type": "yd2010", "data_id": 12,
        "settings": {"tcp": "127.0.0.1:9", "appSetting": {"b_mode": 1}}}]})";
    // Both expected texts are searched for, and an empty one is found in any output. A row with ""
    // therefore says nothing about that stream, not that it must be empty. The last-but-one row
    // succeeds with a warning: mode 1 taken by default is not refused, whereas mode 1 written out
    // is.
    const struct {
        const char* name;
        const char* rule_file;  // ini/yd2010.ini, or none
        std::string text;
        int status;
        const char* out;
        const char* err;
    } cases[] = {
        {"ready", "[AI]\nA相电压=012345678901,a\n[ALARM]\nk=1\n", config, 0,
         "devices[0]: yd2010 data id 12 on 127.0.0.1:9, every 1000 ms", ""},
        {"broken rule file", "[AI\n", config, 2, "", "ini/yd2010.ini"},
        {"no such plug-in", nullptr,
         R"({"devices": [{"type": "nosuch", "data_id": 1, "settings": {"tcp": "a:1"}}]})", 2, "",
         "devices[0].type: cannot load the plug-in"},
        {"the rule file taken and what it loaded", "[AI]\nA相电压=012345678901,a\n[ALARM]\nk=1\n",
         config, 0,
         "\n  rule file: ./ini/yd2010.ini (mode 1)\n"
         "  plug-in: InitSetting 12 b_mode_:1\n"
         "  plug-in: parse ini/yaml filename:./ini/yd2010.ini\n"
         "  plug-in: AI 12\n"
         "  plug-in: first:A相电压 second:012345678901 name:a\n",
         ""},
        {"misspelt setting", nullptr,
         R"({"devices": [{"type": "yd2010", "data_id": 1, "settings": {"tcp": "a:1", "buad": 1}}]})",
         2, "",
         "controller.json: devices[0].settings.buad: unknown member (did you mean \"baud\"?)"},
        {"a mode the plug-in lacks", nullptr,
         R"({"devices": [{"type": "yd2010", "data_id": 1,
             "settings": {"tcp": "a:1", "appSetting": {"b_mode": 4}}}]})",
         2, "", "devices[0].settings.appSetting.b_mode: 4 is not a mode the plug-in has"},
        {"mode 1 without a rule file", nullptr, config, 2, "",
         "devices[0]: mode 1 raises alarms from a rule file only, and none was found from "},
        {"the default mode without a rule file", nullptr,
         R"({"devices": [{"type": "yd2010", "data_id": 1, "settings": {"tcp": "a:1"}}]})", 0,
         "  rule file: none (mode 1)", "devices[0]: warning: mode 1 (the default) raises alarms"},
        {"no such serial device", nullptr,
         R"({"devices": [{"type": "yd2010", "data_id": 1, "settings": {"port": "/dev/ttyUSB-no"}}]})",
         2, "", "devices[0].settings.port: /dev/ttyUSB-no does not exist; plug the adapter in"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A directory for each row, not the fixture's, since a rule file left by one row would
        // otherwise be found by the rows that expect none.
        TempWorkDir dir;
        if (c.rule_file != nullptr) dir.write("ini/yd2010.ini", c.rule_file);
        dir.write("controller.json", c.text);
        // The configuration is given by its full path. The rule file is found under ini beside it,
        // and the output shows it as ./ini/yd2010.ini.
        auto p = run({"check", (dir.path() / "controller.json").string()});
        EXPECT_EQ(p->wait(), c.status) << p->err();
        EXPECT_NE(p->out().find(c.out), std::string::npos) << p->out();
        EXPECT_NE(p->err().find(c.err), std::string::npos) << p->err();
    }
}

// Each serial line is checked as the service's user would open it: the
// invoking user, who owns the line, may; nobody may not, and is told so.
TEST_F(Devhost, CheckOpensEachSerialLineAsTheServiceUser) {
    // A pseudo-terminal stands in for the serial line, and devhost is given the path of its slave
    // side. The master stays open until the rows are done, since the slave's path lasts only as
    // long as it does. O_NOCTTY keeps it from becoming the test's controlling terminal.
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    // The slave side cannot be opened before grantpt has set its owner and unlockpt has released
    // it.
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    // Copied into a string at once, since ptsname returns a buffer that its next call overwrites.
    const std::string line = ::ptsname(master);
    // Mode 0600 leaves the line to its owner. Without it the group's rights that grantpt sets
    // could decide the outcome for another user.
    ASSERT_EQ(::chmod(line.c_str(), 0600), 0);
    work.write("controller.json", R"({"devices": [{"type": "yd2010", "data_id": 1,
        "settings": {"port": ")" + line +
                                      R"("}}]})");
    // The second row is a user that exists and lacks the right, the third one that does not exist.
    // Both end in 2, but the second names the device's member and the third the option.
    const struct {
        std::vector<std::string> user;
        int status;
        std::string err;
    } cases[] = {
        {{}, 0, ""},
        {{"--user", "nobody"}, 2, "devices[0].settings.port: user nobody cannot open " + line},
        {{"--user", "no-such-user-here"}, 2, "--user: no user named \"no-such-user-here\""},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"check", path("controller.json")};
        args.insert(args.end(), c.user.begin(), c.user.end());
        auto p = run(args);
        EXPECT_EQ(p->wait(), c.status) << p->err();
        EXPECT_NE(p->err().find(c.err), std::string::npos) << p->err();
    }
    ::close(master);
}

// A listener others can reach without TLS is said, not refused: its
// status stays that of the rest of the check.
TEST_F(Devhost, CheckWarnsOfAListenerBeyondLoopbackWithoutTls) {
    // The certificate and key are plain text, no PEM at all, and the row that names them still
    // expects status 0. So check asks for the files and does not load them into TLS.
    work.write("http.token", "tk\n");
    work.write("cert.pem", "checked by run, read by check\n");
    work.write("key.pem", "checked by run, read by check\n");
    const struct {
        const char* http;
        bool warned;
    } cases[] = {
        {R"({"listen": "0.0.0.0:8080", "token_file": "http.token"})", true},
        {R"({"listen": "[::]:8080", "token_file": "http.token"})", true},
        {R"({"listen": "0.0.0.0:8080", "token_file": "http.token",
             "tls": {"cert_file": "cert.pem", "key_file": "key.pem"}})",
         false},
        {R"({"listen": "127.0.0.1:8080"})", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.http);
        work.write("controller.json", std::string(R"({"http": )") + c.http + R"(,
            "devices": [{"type": "yd2010", "data_id": 12, "settings": {"tcp": "127.0.0.1:9"}}]})");
        auto p = run({"check", path("controller.json")});
        // The status is 0 in each row, warned or not, since this warning does not make a
        // configuration invalid.
        EXPECT_EQ(p->wait(), 0) << p->err();
        const bool warned =
            p->err().find("controller.json: http: warning: ") != std::string::npos &&
            p->err().find("without TLS") != std::string::npos;
        // Compared with the expectation both ways, so a warning where none is due fails as well as
        // a missing one.
        EXPECT_EQ(warned, c.warned) << p->err();
    }
}

// One meter polled for three cycles must leave three snapshots and three history records in the
// event log, between one started and one stopped event.
TEST_F(Devhost, RunsTheGivenCyclesAndWritesTheEventLog) {
    ModbusTestServer server(ModbusTestServer::Transport::Tcp);
    // The register counts hundredths of a volt, so 23000 is the 230.0 looked for in each snapshot.
    server.set_register(1, 0, 23000);
    work.write("controller.json", tcp_config(server.port()));
    auto p =
        run({"run", path("controller.json"), "--cycles", "3", "--events", path("events.jsonl")});
    ASSERT_EQ(p->wait(), 0) << p->err();

    std::ifstream in(path("events.jsonl"));
    int snapshots = 0, records = 0;
    std::vector<std::string> own;
    // The log holds one JSON object on each line, so each line is parsed alone, and a line that is
    // cut short or mixed with other text fails the test at once.
    for (std::string line; std::getline(in, line);) {
        Json::Value e;
        std::istringstream l(line);
        std::string errors;
        ASSERT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), l, &e, &errors)) << line;
        EXPECT_TRUE(e["time"].isString());
        // The controller's own lines are of no device.
        if (!e.isMember("data_id")) {
            // Kept in the order they came, so the comparison below checks the sequence as well as
            // the names.
            own.push_back(e["event"].asString());
            continue;
        }
        EXPECT_EQ(e["data_id"].asUInt(), 12u);
        if (e["event"] == "snapshot") {
            ++snapshots;
            EXPECT_EQ(e["snapshot"]["A相电压"].asDouble(), 230.0);
        }
        if (e["event"] == "SaveDeviceHistory") ++records;
    }
    EXPECT_EQ(snapshots, 3);
    EXPECT_EQ(records, 3);
    // The whole list is compared: any further event without a data id would fail here too.
    EXPECT_EQ(own, (std::vector<std::string>{"started", "stopped"}));
    // The plug-in's own lines went to its log, not into the events.
    const std::string log = ChildProcess::read(path("devhost-plugin.log"));
    // No path was given for this log. It is expected in the work directory, beside the
    // configuration, under its default name.
    EXPECT_NE(log.find("rvSize is 0"), std::string::npos);
    EXPECT_NE(log.find("YD2010::DeviceIoControl 801"), std::string::npos);
}

// As logrotate expects of a service: after its logs were moved away, SIGHUP
// has devhost write new ones and poll on; and the plug-in log keeps within
// its bound by itself, one older file beside it.
TEST_F(Devhost, LogsAreOpenedAgainOnSighupAndThePluginLogIsBounded) {
    ModbusTestServer server(ModbusTestServer::Transport::Tcp);
    server.set_register(1, 0, 23000);
    const std::string config = tcp_config(server.port());
    // substr(1) drops the opening brace of the finished configuration, so that the new member can
    // be put in front of "devices" within the same object.
    work.write("controller.json", R"({"plugin_log_max_bytes": 4096, )" + config.substr(1));
    auto p = run({"run", path("controller.json"), "--events", path("events.jsonl")});
    // Waits for a file to reach a size, and gives up after 20 s.
    const auto grown = [&](const std::string& file, std::size_t bytes) {
        return eventually([&] { return ChildProcess::read(path(file)).size() >= bytes; },
                          std::chrono::seconds(20));
    };
    // The older file reaching 4096 bytes shows that the log came to its bound and was moved aside.
    ASSERT_TRUE(grown("devhost-plugin.log.1", 4096)) << p->err();
    // Twice the bound and not the bound itself, which leaves room for what is written before the
    // log is moved aside.
    EXPECT_LT(ChildProcess::read(path("devhost-plugin.log")).size(), 8192u);

    // A rename does not disturb the files devhost has open: it would go on writing to them under
    // their new names. A new events.jsonl with something in it therefore shows that SIGHUP made it
    // open the path again.
    std::filesystem::rename(path("events.jsonl"), path("events.jsonl.old"));
    std::filesystem::rename(path("devhost-plugin.log"), path("plugin.old"));
    p->signal(SIGHUP);
    EXPECT_TRUE(grown("events.jsonl", 1)) << "a new event log";
    EXPECT_TRUE(grown("devhost-plugin.log", 1)) << "a new plug-in log";
    p->signal(SIGTERM);
    EXPECT_EQ(p->wait(), 0) << p->err();
    // The new event log holds records, so polling went on after the logs were opened again and did
    // not merely start a file.
    EXPECT_NE(ChildProcess::read(path("events.jsonl")).find("SaveDeviceHistory"),
              std::string::npos);
}

// systemd's side of Type=notify: a datagram socket that devhost reports to.
class NotifySocket {
public:
    // The path must fit sun_path, as snprintf cuts a longer one short and the socket would then be
    // elsewhere. A failed bind is reported with ADD_FAILURE, since gtest's ASSERT macros return
    // from the function and cannot be used in a constructor.
    explicit NotifySocket(const std::string& path) : path_(path) {
        fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            ADD_FAILURE() << path << ": " << std::strerror(errno);
        }
    }
    // Closing leaves the socket's file behind, so a test that binds the same path again has to
    // remove it first.
    ~NotifySocket() { ::close(fd_); }
    // The messages that came within `limit`.
    std::vector<std::string> messages(std::chrono::milliseconds limit) const {
        // Goes on until the limit has passed, however many messages came before, so a call takes
        // the whole limit and the count can be held against that time.
        std::vector<std::string> out;
        const auto end = std::chrono::steady_clock::now() + limit;
        while (auto message = next(end)) out.push_back(std::move(*message));
        return out;
    }
    // The first message that holds `part` within `limit`, or "".
    std::string first_with(const std::string& part, std::chrono::milliseconds limit) const {
        // One end for the whole search, so messages that do not match cannot prolong it. They are
        // consumed on the way, and a later call sees only what came after them.
        const auto end = std::chrono::steady_clock::now() + limit;
        while (auto message = next(end)) {
            if (message->find(part) != std::string::npos) return *message;
        }
        return "";
    }

private:
    // The next message that comes before `end`.
    std::optional<std::string> next(std::chrono::steady_clock::time_point end) const {
        // An empty datagram or a failed recv does not end the wait; the loop goes round with the
        // time that is left.
        for (;;) {
            // Cut down to whole milliseconds, so the last fraction of one counts as expired.
            // Without that, poll would be called with 0 over and over until the end.
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                end - std::chrono::steady_clock::now());
            pollfd p{fd_, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) {
                return std::nullopt;
            }
            char buffer[4096];
            // Each recv takes one datagram, so messages do not run together. One longer than the
            // buffer would lose its end.
            const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
            if (n > 0) return std::string(buffer, static_cast<std::size_t>(n));
        }
    }

    std::string path_;
    int fd_ = -1;
};

// As a service, devhost tells systemd once it polls every device, and beats
// the watchdog while its links go round.
TEST_F(Devhost, TellsSystemdWhenItServesAndBeatsTheWatchdog) {
    ModbusTestServer server(ModbusTestServer::Transport::Tcp);
    server.set_register(1, 0, 23000);
    work.write("controller.json", tcp_config(server.port()));
    // Bound before devhost starts, so that its first message has somewhere to go.
    const NotifySocket systemd(path("notify.sock"));
    // The variables are set by env for devhost alone and not for the test process. 400000
    // microseconds are a watchdog time of 0.4 s, half of which is the 0.2 s between beats expected
    // below.
    std::vector<std::string> argv = {"/usr/bin/env", "NOTIFY_SOCKET=" + path("notify.sock"),
                                     "WATCHDOG_USEC=400000"};
    for (const auto& a : target_command(DEVHOST_PATH)) argv.push_back(a);
    for (const char* a : {"run", "--events", "/dev/null"}) argv.emplace_back(a);
    // The arguments end in "run", "--events", "/dev/null". Two places before the end is ahead of
    // "--events", so the configuration comes right after "run".
    argv.insert(argv.end() - 2, path("controller.json"));
    ChildProcess p(argv, path("out.txt"), path("err.txt"));
    const auto said = systemd.messages(std::chrono::seconds(3));
    p.signal(SIGTERM);
    EXPECT_EQ(p.wait(), 0) << p.err();
    ASSERT_FALSE(said.empty()) << p.err();
    // The first message must be the one that reports readiness: a beat before it would fail here.
    EXPECT_EQ(said.front().rfind("READY=1", 0), 0u) << said.front();
    // Only a datagram that is exactly this text counts, so a beat sent together with other fields
    // would not be counted.
    const auto beats = std::count(said.begin(), said.end(), "WATCHDOG=1");
    // At 0.2 s apart, 3 s have room for about 15 beats. Asking for 5 leaves time for the start and
    // for a slow machine.
    EXPECT_GE(beats, 5) << "every 0.2 s for 3 s";
}

// Silent meters do not hold the start back: devhost is ready once each link
// has been tried, one timeout on a line of them rather than one for each
// meter. A link that cannot be opened does not hold it back either, and
// systemd's STATUS names that link until it comes up; the journal says it
// went down and came up, once each.
TEST_F(Devhost, IsReadyOnceEachLinkIsTriedNotOnceEverySilentMeterTimedOut) {
    // The limit below is four timeouts, 1600 ms. Eight silent meters tried one after another would
    // need 3200 ms, so waiting for each of them cannot pass.
    constexpr int kTimeoutMs = 400;
    constexpr int kSilent = 8;  // old: ready after 8 timeouts, 3.2 s
    ModbusTestServer server(ModbusTestServer::Transport::Tcp);
    server.set_register(1, 0, 23000);
    // Builds one device's text. Devices that get the same port share one link, and each has its
    // own slave number on it.
    const auto device = [&](int data_id, int port, int unit) {
        return R"({"type": "yd2010", "data_id": )" + std::to_string(data_id) +
               R"(, "interval_ms": 100, "settings": {"tcp": "127.0.0.1:)" + std::to_string(port) +
               R"(", "slave": )" + std::to_string(unit) + R"(, "timeout_ms": )" +
               std::to_string(kTimeoutMs) + R"(, "appSetting": {"b_mode": 2}}})";
    };
    // Slaves 2 to 9 are silent and are listed ahead of slave 1, the one that has a register set,
    // so an implementation that goes by the order of the list meets the silent ones first.
    std::string silent_line;
    for (int unit = 2; unit < 2 + kSilent; ++unit)
        silent_line += device(unit, server.port(), unit) + ",";
    silent_line += device(1, server.port(), 1);
    // Nothing listens on this port at first, so the link to it cannot be opened. The number is
    // kept because a server is started on it later in the second row.
    const int closed = free_loopback_port();
    // In the first row the link itself opens, so silence on it is no link event and the list of
    // states is empty. In the second the link goes down once and comes up once.
    const struct {
        const char* name;
        std::string devices;
        const char* status;
        std::vector<std::string> links;  // the link lines' states
    } cases[] = {
        {"a line of silent meters", silent_line, "STATUS=polling 1 link", {}},
        {"a link that cannot be opened",
         device(1, server.port(), 1) + "," + device(2, closed, 1),
         "1 cannot be used: cannot open link 127.0.0.1:",
         {"down", "up"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        work.write("controller.json", R"({"devices": [)" + c.devices + "]}");
        // The socket file of the row before is still there, and bind fails on a path that exists.
        std::filesystem::remove(path("notify.sock"));
        const NotifySocket systemd(path("notify.sock"));
        std::vector<std::string> argv = {"/usr/bin/env", "NOTIFY_SOCKET=" + path("notify.sock")};
        for (const auto& a : target_command(DEVHOST_PATH)) argv.push_back(a);
        for (const std::string& a :
             {std::string("run"), path("controller.json"), std::string("--events"),
              path("events.jsonl"), std::string("--events-level"), std::string("changes")}) {
            argv.push_back(a);
        }
        // Taken before the process is started, so the time measured includes the start of the
        // program itself.
        const auto started = std::chrono::steady_clock::now();
        ChildProcess p(argv, path("out.txt"), path("err.txt"));
        const std::string ready = systemd.first_with("READY=1", std::chrono::seconds(10));
        const auto took = std::chrono::steady_clock::now() - started;
        // The status is looked for in the same datagram as READY=1, so systemd has the name of the
        // failing link from the moment it counts the service as started.
        EXPECT_NE(ready.find(c.status), std::string::npos) << ready << p.err();
        EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(took).count(),
                  4 * kTimeoutMs)
            << "ms to READY=1";
        // Until devhost has stopped: a server that goes is a link down.
        std::unique_ptr<ModbusTestServer> late;
        // True for the second row only, the one whose expected status says that a link cannot be
        // used.
        if (std::string(c.status).find("cannot") != std::string::npos) {
            // Its server comes, and the status says so by itself.
            late = std::make_unique<ModbusTestServer>(ModbusTestServer::Transport::Tcp,
                                                      std::vector<int>{1}, closed);
            EXPECT_NE(systemd.first_with("STATUS=polling 2 links", std::chrono::seconds(5)), "")
                << p.err();
        }
        p.signal(SIGTERM);
        EXPECT_EQ(p.wait(), 0) << p.err();
        std::vector<std::string> links;
        // Read after the process has ended, so the log is complete. The link events, unlike those
        // of a device, carry a list of data ids: those that the link serves.
        for (const Json::Value& e : events_in_file(path("events.jsonl"))) {
            if (e["event"] != "link") continue;
            links.push_back(e["state"].asString());
            EXPECT_EQ(e["data_ids"].size(), 1u) << e;
            // Only the device with data id 2 is on the closed port; an event that named device 1
            // would blame the link that works.
            EXPECT_EQ(e["data_ids"][0], 2) << e;
        }
        // Compared whole, so a state reported again at each failed attempt to open the link would
        // fail.
        EXPECT_EQ(links, c.links);
    }
}

TEST_F(Devhost, SecondsBoundARunWithoutCycles) {
    ModbusTestServer server(ModbusTestServer::Transport::Tcp);
    server.set_register(1, 0, 23000);
    work.write("controller.json", tcp_config(server.port()));
    const auto started = std::chrono::steady_clock::now();
    auto p =
        run({"run", path("controller.json"), "--seconds", "1", "--events", path("events.jsonl")});
    // The wait is bounded at 20 s, so a run that ignores --seconds fails here and does not hang
    // the test.
    ASSERT_EQ(p->wait(std::chrono::seconds(20)), 0) << p->err();
    const auto took = std::chrono::steady_clock::now() - started;
    // The run may not end early. The upper bound leaves four seconds for start and stop.
    EXPECT_GE(took, std::chrono::seconds(1));
    EXPECT_LT(took, std::chrono::seconds(5));
    EXPECT_NE(ChildProcess::read(path("events.jsonl")).find("SaveDeviceHistory"),
              std::string::npos);

    // The bad values are the one just below the range, a negative one, a number with a letter
    // after it and an empty text.
    for (const char* bad : {"0", "-1", "2x", ""}) {
        auto refused = run({"run", path("controller.json"), "--seconds", bad});
        EXPECT_EQ(refused->wait(), 2) << bad;
        EXPECT_NE(refused->err().find("--seconds: takes a whole number from 1"), std::string::npos)
            << refused->err();
    }
}

// On a terminal the view is drawn while devhost runs; written to a file it
// costs nothing per cycle, and only its last frame is written.
TEST_F(Devhost, ShowsALiveViewOnATerminalAndOnlyItsLastFrameElsewhere) {
    ModbusTestServer server(ModbusTestServer::Transport::Tcp);
    server.set_register(1, 0, 22000);
    work.write("controller.json", tcp_config(server.port()));
    {
        // The child's standard output is a pseudo-terminal here, so devhost finds a terminal and
        // draws. In the second half the same command writes to out.txt, which is a plain file.
        PtyOutput terminal;
        // A terminal that takes escape codes, whatever the tests' own TERM.
        std::vector<std::string> argv = {"env", "TERM=xterm"};
        const std::vector<std::string> devhost = target_command(DEVHOST_PATH);
        argv.insert(argv.end(), devhost.begin(), devhost.end());
        argv.insert(argv.end(), {"run", path("controller.json")});
        ChildProcess p(argv, terminal.path(), path("err.txt"));
        // Waits for the value and not just for some output, so that at least one read has reached
        // the view before the run is stopped: 22000 hundredths are the 220 shown.
        EXPECT_TRUE(
            eventually([&] { return terminal.text().find("A相电压 220") != std::string::npos; },
                       std::chrono::seconds(10), std::chrono::milliseconds(20)))
            << terminal.text();
        p.signal(SIGTERM);
        ASSERT_EQ(p.wait(), 0) << p.err();
        // What the process wrote last may still be on its way through the pseudo-terminal when it
        // has ended, so the final frame is waited for as well.
        EXPECT_TRUE(
            eventually([&] { return terminal.text().find("(stopped)") != std::string::npos; },
                       std::chrono::seconds(5), std::chrono::milliseconds(20)))
            << terminal.text();
        const std::string view = terminal.text();
        EXPECT_NE(view.find("yd2010 data id 12"), std::string::npos) << view;
        // The clock and the record's time with their offset, as every time.
        const std::string rfc3339 = R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d\d:\d\d)";
        EXPECT_TRUE(std::regex_search(view, std::regex("devhost " + rfc3339 + "  \\(stopped\\)")))
            << view;
        EXPECT_TRUE(std::regex_search(view, std::regex("updated " + rfc3339))) << view;
        EXPECT_EQ(view.find("rvSize"), std::string::npos) << "plug-in lines stay out of the view";
    }

    // Two seconds at an interval of 20 ms have room for some 100 cycles, so a frame for each cycle
    // would show clearly in the count below.
    auto p = run({"run", path("controller.json"), "--seconds", "2"});
    ASSERT_EQ(p->wait(), 0) << p->err();
    const std::string file = p->out();
    // Counts frames by the device's heading, which stands once in each frame as there is one
    // device. Each search starts one place past the last find.
    const auto frames = [&](const std::string& text) {
        std::size_t n = 0;
        for (auto at = text.find("yd2010 data id 12"); at != std::string::npos;
             at = text.find("yd2010 data id 12", at + 1)) {
            ++n;
        }
        return n;
    };
    EXPECT_EQ(frames(file), 1u) << file;
    EXPECT_NE(file.find("(stopped)"), std::string::npos) << file;
    EXPECT_NE(file.find("A相电压 220"), std::string::npos) << "the last cycle's values" << file;
}

// A meter that stops answering: the view goes on drawing once a second,
// its clock moving, and says the device is failing and its values stale,
// with their age.
TEST_F(Devhost, TheViewKeepsDrawingAndMarksADeadMetersValuesStale) {
    ModbusTestServer server(ModbusTestServer::Transport::Tcp);
    server.set_register(1, 0, 22000);
    // Not tcp_config, because the timeout has to be short too: with 100 ms each, the failed reads
    // add up quickly once the meter is silent.
    work.write("controller.json",
               R"({"devices": [{"type": "yd2010", "data_id": 12, "interval_ms": 100,
                   "settings": {"tcp": "127.0.0.1:)" +
                   std::to_string(server.port()) +
                   R"(", "timeout_ms": 100, "appSetting": {"b_mode": 2}}}]})");
    PtyOutput terminal;
    std::vector<std::string> argv = {"env", "TERM=xterm"};
    const std::vector<std::string> devhost = target_command(DEVHOST_PATH);
    argv.insert(argv.end(), devhost.begin(), devhost.end());
    argv.insert(argv.end(), {"run", path("controller.json")});
    ChildProcess p(argv, terminal.path(), path("err.txt"));
    // A good read must have been shown first, since the age checked at the end counts from the
    // last one.
    ASSERT_TRUE(eventually([&] { return terminal.text().find("  ok  ") != std::string::npos; },
                           std::chrono::seconds(10), std::chrono::milliseconds(20)))
        << terminal.text();
    // The server stays connected and only stops replying, so the reads time out while the link
    // remains open.
    server.answering = false;
    // The terminal's text gathers the frames drawn so far, so this becomes true with the first
    // frame that marks the device and stays true.
    const auto stale_shown = [&] {
        const std::string t = terminal.text();
        return t.find("STALE") != std::string::npos && t.find("  failing (") != std::string::npos;
    };
    ASSERT_TRUE(eventually(stale_shown, std::chrono::seconds(20), std::chrono::milliseconds(50)))
        << terminal.text();
    // Held up for longer than a frame, as a loaded machine may: it draws
    // on, each frame in a second of its own.
    p.signal(SIGSTOP);
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    // Measured while the process is stopped and cannot draw, so the text past this mark is what it
    // drew after it went on.
    const std::size_t marked = terminal.text().size();
    p.signal(SIGCONT);
    // 3.2 s at a frame a second give the three frames asked for below, with a little to spare.
    std::this_thread::sleep_for(std::chrono::milliseconds(3200));
    const std::string later = terminal.text().substr(marked);
    p.signal(SIGTERM);
    ASSERT_EQ(p.wait(), 0) << p.err();

    std::vector<std::string> clocks;
    // The time is taken to the second, without its offset, so two frames drawn within the same
    // second give equal texts.
    const std::regex header("devhost (\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d)");
    for (std::sregex_iterator it(later.begin(), later.end(), header), end; it != end; ++it) {
        clocks.push_back((*it)[1]);
    }
    EXPECT_GE(clocks.size(), 3u) << "a frame a second while nothing changes:\n" << later;
    // A set drops duplicates, so equal sizes mean that no two frames had the same second. A view
    // that made up for the 1.5 s it was stopped with frames in quick succession would fail here.
    EXPECT_EQ(std::set<std::string>(clocks.begin(), clocks.end()).size(), clocks.size())
        << "each with its own time";
    const std::regex age("last good ([0-9]+) s ago");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(later, m, age)) << later;
    // The process was stopped for 1.5 s after the values went stale, so the age in the first frame
    // after that is at least 1.
    EXPECT_GE(std::stoi(m[1]), 1);
    EXPECT_NE(later.find("STALE"), std::string::npos) << later;
}

TEST_F(Devhost, BadConfigurationsAreNamedBeforeAnythingStarts) {
    // Lists nested 2000 deep are well-formed JSON, but past what the parser allows. They must end
    // in the same plain refusal as broken JSON, not in a crash.
    const std::string kNestedTooDeep =
        R"({"devices": )" + std::string(2000, '[') + std::string(2000, ']') + "}";
    // Each row breaks one rule and is otherwise a complete device, so the refusal can only be
    // about that. In "one line two speeds" the first device leaves its speed at the default, and
    // the second, on the same port, asks for 19200. The alarm level 4294967296 would become 0 if
    // it were cut to 32 bits.
    const struct {
        const char* name;
        const char* text;  // nullptr: no file at all
        const char* message;
    } cases[] = {
        {"unreadable", nullptr, "cannot be read"},
        {"fifo", nullptr, "is a FIFO, not a regular file"},
        {"not json", "{\"devices\": [", "not valid JSON"},
        {"no devices", "{}", "devices: must be a non-empty array"},
        {"unknown type",
         R"({"devices": [{"type": "nosuchmeter", "data_id": 1, "settings": {"tcp": "127.0.0.1:1"}}]})",
         "devices[0].type: cannot load the plug-in for type \"nosuchmeter\""},
        {"type with a path",
         R"({"devices": [{"type": "../yd2010", "data_id": 1, "settings": {"tcp": "127.0.0.1:1"}}]})",
         "devices[0].type: must name a plug-in"},
        {"missing plug-in dir",
         R"({"plugin_dir": "nowhere", "devices": [{"type": "yd2010", "data_id": 1, "settings": {"tcp": "127.0.0.1:1"}}]})",
         "nowhere/yd2010.so"},
        {"no link", R"({"devices": [{"type": "yd2010", "data_id": 1, "settings": {}}]})",
         "devices[0].settings: exactly one of the members \"port\""},
        {"bad tcp",
         R"({"devices": [{"type": "yd2010", "data_id": 1, "settings": {"tcp": "host"}}]})",
         "member \"tcp\" must be \"host:port\""},
        {"bad parity",
         R"({"devices": [{"type": "yd2010", "data_id": 1, "settings": {"port": "/dev/x", "parity": "X"}}]})",
         "member \"parity\" must be \"N\", \"E\" or \"O\""},
        {"bad slave",
         R"({"devices": [{"type": "yd2010", "data_id": 1, "settings": {"port": "/dev/x", "slave": 300}}]})",
         "member \"slave\" must be an integer from 1 to 247"},
        {"commit interval",
         R"({"history_commit_ms": 20000, "devices": [{"type": "yd2010", "data_id": 1, "settings": {"tcp": "a:1"}}]})",
         "history_commit_ms: must be an integer from 0 (commit at once) to 10000"},
        {"duplicate id",
         R"({"devices": [{"type": "yd2010", "data_id": 1, "settings": {"tcp": "a:1"}},
                         {"type": "yd2010", "data_id": 1, "settings": {"tcp": "a:1"}}]})",
         "devices[1].data_id: the data id 1 is used by an earlier device"},
        {"alarm level past int",
         R"({"devices": [{"type": "yd2010", "data_id": 1, "settings": {"tcp": "a:1"}, "alarm_levels": {"2001": 4294967296}}]})",
         "devices[0].alarm_levels.2001: must be an integer from -2147483648 to 2147483647"},
        {"nested past the parser's limit", kNestedTooDeep.c_str(), "not valid JSON"},
        {"one line two speeds",
         R"({"devices": [{"type": "yd2010", "data_id": 1, "settings": {"port": "/dev/x"}},
                         {"type": "yd2010", "data_id": 2, "settings": {"port": "/dev/x", "baud": 19200}}]})",
         "devices[1].settings: shares its link"},
    };
    // A FIFO in the configuration's place would block the start for ever.
    ASSERT_EQ(::mkfifo(path("fifo.json").c_str(), 0600), 0);
    for (const auto& c : cases) {
        // The file takes the row's name. For "fifo" that is the FIFO made above, so the two names
        // have to stay the same, and for "unreadable" it is a file that was not created.
        const std::string file = path(std::string(c.name) + ".json");
        if (c.text != nullptr) work.write(std::string(c.name) + ".json", c.text);
        // One cycle is the limit should a configuration be accepted after all, so the process
        // still ends by itself.
        auto p = run({"run", file, "--cycles", "1"});
        EXPECT_EQ(p->wait(), 2) << c.name;
        // The file's name must stand in the message, as well as the reason.
        EXPECT_NE(p->err().find(file + ": "), std::string::npos) << c.name << ": " << p->err();
        EXPECT_NE(p->err().find(c.message), std::string::npos) << c.name << ": " << p->err();
    }
}

// What check passes, run takes: each of these is refused by both, before
// anything starts, with the member named.
TEST_F(Devhost, CheckAndRunRefuseTheSameConfigurations) {
    // A member without the braces around it, so that a row can put another member in front and
    // close the object itself.
    const std::string device =
        R"("devices": [{"type": "yd2010", "data_id": 12, "settings": {"tcp": "127.0.0.1:9"}}])";
    // The prefix that is not UTF-8 is put together from three literals, since a raw string would
    // keep \xC0 as four characters. 1e-400 is below the smallest double and would be read as 0.
    // The socket's length is worked out from path(), because the limit of 107 bytes holds for the
    // full path and the work directory's name varies.
    const struct {
        const char* name;
        std::string text;
        std::string message;
    } cases[] = {
        {"given twice",
         R"({"devices": [{"type": "yd2010", "data_id": 12, "interval_ms": 5, "interval_ms": 100,
             "settings": {"tcp": "127.0.0.1:9"}}]})",
         "devices[0].interval_ms: is given twice"},
        {"underflow",
         R"({"devices": [{"type": "yd2010", "data_id": 12, "interval_ms": 1e-400,
             "settings": {"tcp": "127.0.0.1:9"}}]})",
         "devices[0].interval_ms: is 1e-400, too small to be told from 0"},
        {"prefix not UTF-8",
         R"({"mqtt": {"host": "127.0.0.1", "topic_prefix": "a)"
         "\xC0\xAF"
         R"("}, )" +
             device + "}",
         "mqtt.topic_prefix: must be a topic"},
        {"history nowhere", R"({"history": "nowhere/h.sqlite", )" + device + "}", "history: "},
        {"socket path too long",
         R"({"control_socket": ")" + std::string(120, 's') + R"(", )" + device + "}",
         "control_socket: is " + std::to_string(path(std::string(120, 's')).size()) +
             " bytes long as a full path; a socket's may be 107 at most"},
        {"misspelt setting",
         R"({"devices": [{"type": "yd2010", "data_id": 12,
             "settings": {"tcp": "127.0.0.1:9", "buad": 19200}}]})",
         "devices[0].settings.buad: unknown member (did you mean \"baud\"?)"},
        {"a mode the plug-in lacks",
         R"({"devices": [{"type": "yd2010", "data_id": 12,
             "settings": {"tcp": "127.0.0.1:9", "appSetting": {"b_mode": 4}}}]})",
         "devices[0].settings.appSetting.b_mode: 4 is not a mode the plug-in has"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = path(std::string(c.name) + ".json");
        work.write(std::string(c.name) + ".json", c.text);
        // The same file goes to both commands, so a rule that only one of them applies shows up as
        // a failure that names the command.
        for (const std::vector<std::string>& command :
             {std::vector<std::string>{"check", file}, {"run", file, "--cycles", "1"}}) {
            auto p = run(command);
            EXPECT_EQ(p->wait(), 2) << command[0];
            // File and message must stand side by side, so the refusal has to begin with the
            // member's name and not just mention it somewhere.
            EXPECT_NE(p->err().find(file + ": " + c.message), std::string::npos)
                << command[0] << ": " << p->err();
        }
    }
}

// A Modbus slave that no one here wrote, serving the same registers.
TEST_F(Devhost, PollsAPymodbusServerToTheSameSnapshot) {
    if (::access("/usr/bin/python3", X_OK) != 0) GTEST_SKIP() << "no /usr/bin/python3";
    // The script picks its port and writes it to port.txt, so the file doubles as the sign that
    // the server is there.
    ChildProcess server({"/usr/bin/python3", PYMODBUS_SERVER, path("port.txt")}, path("py.out"),
                        path("py.err"));
    std::string port;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while ((port = ChildProcess::read(path("port.txt"))).empty() &&
           std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // An error output that names a missing module skips the test. Any other reason for an empty
    // port fails below, with that output shown.
    if (port.empty() &&
        ChildProcess::read(path("py.err")).find("No module named") != std::string::npos) {
        GTEST_SKIP() << "python3-pymodbus is not installed";
    }
    ASSERT_FALSE(port.empty()) << ChildProcess::read(path("py.err"));
    work.write("controller.json", tcp_config(std::stoi(port)));
    auto p =
        run({"run", path("controller.json"), "--cycles", "1", "--events", path("events.jsonl")});
    ASSERT_EQ(p->wait(), 0) << p->err();
    std::ifstream in(path("events.jsonl"));
    // Stays null if no snapshot was logged, which the check for an object below reports together
    // with the whole log.
    Json::Value snapshot;
    for (std::string line; std::getline(in, line);) {
        Json::Value e;
        std::istringstream l(line);
        std::string errors;
        Json::parseFromStream(Json::CharReaderBuilder(), l, &e, &errors);
        if (e["event"] == "snapshot") snapshot = e["snapshot"];
    }
    ASSERT_TRUE(snapshot.isObject()) << ChildProcess::read(path("events.jsonl"));
    // Compared as floats, so that digits beyond single precision do not matter here. The other
    // values are compared as doubles.
    EXPECT_EQ(static_cast<float>(snapshot["A相电压"].asDouble()), 220.12f);
    // A negative power, so the sign must survive the way from the register to the snapshot.
    EXPECT_EQ(snapshot["A相有功功率"].asDouble(), -1.6);
    EXPECT_EQ(snapshot["频率"].asDouble(), 50.00023343);
    EXPECT_EQ(snapshot["正向有功电能"].asDouble(), 1310.72);
    EXPECT_EQ(snapshot["PT"].asDouble(), 100.0);
    EXPECT_EQ(snapshot["CT"].asDouble(), 40.0);
}

// --trace names the devices whose frames go to the event log; another
// device on the same link is polled untraced.
TEST_F(Devhost, TracesTheFramesOfTheDevicesNamedOnly) {
    ModbusTestServer server(ModbusTestServer::Transport::Tcp);
    server.set_register(1, 0, 22012);
    // Begins by closing the first device and leaves its own last brace to tcp_config. It names the
    // same address, so both devices share one link, and the trace has to tell them apart by
    // device.
    const std::string second = R"(}, {"type": "yd2010", "data_id": 13, "interval_ms": 20,
                   "settings": {"tcp": "127.0.0.1:)" +
                               std::to_string(server.port()) + R"(", "appSetting": {"b_mode": 2}})";
    work.write("controller.json", tcp_config(server.port(), second));
    auto p = run({"run", path("controller.json"), "--cycles", "2", "--trace", "12", "--events",
                  path("events.jsonl")});
    ASSERT_EQ(p->wait(), 0) << p->err();
    std::ifstream in(path("events.jsonl"));
    // Counts the frames events for each data id.
    std::map<int, int> frames;
    for (std::string line; std::getline(in, line);) {
        Json::Value e;
        std::istringstream l(line);
        std::string errors;
        Json::parseFromStream(Json::CharReaderBuilder(), l, &e, &errors);
        if (e["event"] == "frames") ++frames[e["data_id"].asInt()];
    }
    EXPECT_EQ(frames[12], 4) << "two reads in each of two cycles";
    // count() and not [], which would insert the key that is supposed to be absent.
    EXPECT_EQ(frames.count(13), 0U);

    // An id that no device has is refused with status 2, so a mistyped id does not turn into a run
    // without any trace.
    auto unknown = run({"run", path("controller.json"), "--cycles", "1", "--trace", "14",
                        "--events", path("events.jsonl")});
    EXPECT_EQ(unknown->wait(), 2);
    EXPECT_NE(unknown->err().find("--trace 14: no polled device has data id 14"), std::string::npos)
        << unknown->err();
}

// A trace that --trace started ends by itself after --trace-seconds, and
// the event log says so; the bound is checked like the other options.
TEST_F(Devhost, ATraceEndsByItselfAfterItsSeconds) {
    ModbusTestServer server(ModbusTestServer::Transport::Tcp);
    server.set_register(1, 0, 22012);
    work.write("controller.json", tcp_config(server.port()));
    // The run lasts twice as long as the trace, so there is a second of polling after it in which
    // stray frames would show.
    auto p = run({"run", path("controller.json"), "--seconds", "2", "--trace", "12",
                  "--trace-seconds", "1", "--events", path("events.jsonl")});
    ASSERT_EQ(p->wait(), 0) << p->err();
    std::ifstream in(path("events.jsonl"));
    std::vector<std::string> order;  // "frames" and "trace_ended", as they came
    for (std::string line; std::getline(in, line);) {
        Json::Value e;
        std::istringstream l(line);
        std::string errors;
        Json::parseFromStream(Json::CharReaderBuilder(), l, &e, &errors);
        // Other events are left out, so the positions in this list count frames only.
        if (e["event"] == "frames" || e["event"] == "trace_ended")
            order.push_back(e["event"].asString());
        if (e["event"] == "trace_ended") {
            EXPECT_EQ(e["seconds"].asInt(), 1) << line;
        }
    }
    const auto ended = std::find(order.begin(), order.end(), "trace_ended");
    ASSERT_NE(ended, order.end()) << "the trace never ended";
    // At an interval of 20 ms one second holds far more than four reads. The low bound only rules
    // out a trace that ended almost at once.
    EXPECT_GT(ended - order.begin(), 4) << "frames for a second first";
    // The end must be the last entry. That also rules out a second trace_ended.
    EXPECT_EQ(ended + 1, order.end()) << "nothing traced after its end";

    for (const auto& [args, message] :
         std::vector<std::pair<std::vector<std::string>, std::string>>{
             {{"--trace", "12", "--trace-seconds", "0"},
              "--trace-seconds: takes a whole number from 1 to 86400, not \"0\""},
             {{"--trace-seconds", "5"}, "--trace-seconds goes with --trace"}}) {
        // Both rows fail on the command line, so the configuration named here, still valid from
        // above, is not the cause.
        std::vector<std::string> argv = {"run", path("controller.json"), "--events", "-"};
        argv.insert(argv.end(), args.begin(), args.end());
        auto bad = run(argv);
        EXPECT_EQ(bad->wait(), 2);
        EXPECT_NE(bad->err().find(message), std::string::npos) << bad->err();
    }
}

// Two meters behind one converter that carries RTU over TCP, the converter
// being pymodbus: each device gets its own meter's readings.
TEST_F(Devhost, PollsTwoMetersBehindOnePymodbusRtuOverTcpConverter) {
    if (::access("/usr/bin/python3", X_OK) != 0) GTEST_SKIP() << "no /usr/bin/python3";
    ChildProcess server({"/usr/bin/python3", PYMODBUS_RTU_TCP, "server", path("port.txt")},
                        path("py.out"), path("py.err"));
    std::string port;
    eventually([&] { return !(port = ChildProcess::read(path("port.txt"))).empty(); },
               std::chrono::seconds(20), std::chrono::milliseconds(20));
    if (port.empty() &&
        ChildProcess::read(path("py.err")).find("No module named") != std::string::npos) {
        GTEST_SKIP() << "python3-pymodbus is not installed";
    }
    ASSERT_FALSE(port.empty()) << ChildProcess::read(path("py.err"));
    // Both devices name the converter's one address and differ in their slave number, so they
    // share a connection and the answers are told apart by unit.
    std::string devices;
    for (const int unit : {1, 2}) {
        // The comma goes before the second device only, as JSON allows none after the last. The
        // data id equals the slave number, so the snapshots below can be looked up by unit.
        devices += std::string(unit == 1 ? "" : ",") + R"({"type": "yd2010", "data_id": )" +
                   std::to_string(unit) +
                   R"(, "interval_ms": 20, "settings": {"rtu_tcp": "127.0.0.1:)" + port +
                   R"(", "slave": )" + std::to_string(unit) + R"(, "appSetting": {"b_mode": 2}}})";
    }
    work.write("controller.json", R"({"devices": [)" + devices + "]}");
    auto p =
        run({"run", path("controller.json"), "--cycles", "2", "--events", path("events.jsonl")});
    ASSERT_EQ(p->wait(), 0) << p->err();
    std::ifstream in(path("events.jsonl"));
    std::map<int, double> voltage;
    for (std::string line; std::getline(in, line);) {
        Json::Value e;
        std::istringstream l(line);
        std::string errors;
        Json::parseFromStream(Json::CharReaderBuilder(), l, &e, &errors);
        // The second cycle's snapshot replaces the first one's, so the check is on the last
        // reading of each device.
        if (e["event"] == "snapshot")
            voltage[e["data_id"].asInt()] = e["snapshot"]["A相电压"].asDouble();
    }
    // Unit 1 holds 22012 and unit 2 holds 23000, so swapped answers would fail both checks.
    EXPECT_EQ(static_cast<float>(voltage[1]), 220.12f);
    EXPECT_EQ(voltage[2], 230.0);
}

}  // namespace
