// How the simulator starts and ends: the ready line, a clean exit on
// SIGINT and SIGTERM or after its cycles, the link to its line, and
// refusals that tell the user what to change.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "tests/support/sim_fixture.h"

namespace simtest {
namespace {

using Clock = std::chrono::steady_clock;

// One row of the signal suite. The name becomes the last part of the test's name, so it has to be
// unique among the rows and made only of letters, digits and underscores.
struct StopCase {
    const char* name;
    Line line;
    int sig;
};

// SimTest already derives from the gtest fixture base and brings start(), master and sim. The
// parameter is therefore added through WithParamInterface; TestWithParam would bring in that base
// a second time.
class Stopping : public SimTest, public ::testing::WithParamInterface<StopCase> {};

TEST_P(Stopping, EndsCleanlyOnTheSignal) {
    start(GetParam().line);
    // An answered read proves that the simulator is up and serving before the signal goes out, so
    // the exit code below speaks for a stop in mid-service and not for one during startup.
    ASSERT_TRUE(master->read(0, 41)) << modbus_strerror(errno);
    const Exit e = sim->stop(GetParam().sig);
    // The exit code is worth comparing only once the process is known to have ended by itself, so
    // this check aborts the test and the next one does not.
    ASSERT_TRUE(e.exited);
    EXPECT_EQ(e.code, 0) << e.stderr_text;
}

INSTANTIATE_TEST_SUITE_P(Signals, Stopping,
                         ::testing::Values(StopCase{"TermRtu", Line::Rtu, SIGTERM},
                                           StopCase{"IntRtu", Line::Rtu, SIGINT},
                                           StopCase{"TermTcp", Line::Tcp, SIGTERM},
                                           StopCase{"IntTcp", Line::Tcp, SIGINT}),
                         [](const ::testing::TestParamInfo<StopCase>& i) {
                             return std::string(i.param.name);
                         });

// A reply held back for a long time must not hold back the exit.
TEST_F(SimTest, EndsPromptlyWhileAReplyIsHeldBack) {
    start(Line::Tcp, {"--fault", "delay:20000"});
    // The master has to be still waiting when the signal goes out. Its 3000 ms outlast the 100 ms
    // pause and the 1000 ms allowed for the exit together.
    master->set_timeout(3000ms);
    // The read blocks its caller, so it gets a thread of its own. Without launch::async the
    // library may defer the call until get(), and no request would be under way when the signal is
    // sent. This thread leaves the master alone until get() has returned.
    auto pending =
        std::async(std::launch::async, [this] { return master->read(0, 41).has_value(); });
    // Gives the request time to reach the simulator, so that the signal finds a reply being held
    // back.
    std::this_thread::sleep_for(100ms);
    const auto t0 = Clock::now();
    const Exit e = sim->stop(SIGTERM);
    ASSERT_TRUE(e.exited);
    EXPECT_EQ(e.code, 0) << e.stderr_text;
    // The bound lies well below the master's 3000 ms timeout, so an exit that waited for the
    // master to give up would fail here.
    EXPECT_LT(Clock::now() - t0, 1000ms);
    // get() joins the reading thread. False means that the held reply was dropped and not sent on
    // the way out.
    EXPECT_FALSE(pending.get());
}

TEST_F(SimTest, ExitAfterServesThatManyCyclesThenEnds) {
    start(Line::Rtu, {"--exit-after", "2"});
    // Limits the wait for the read that nobody answers, after the loop, to half a second.
    master->set_timeout(500ms);
    for (int cycle = 1; cycle <= 2; ++cycle) {
        EXPECT_TRUE(poll_record(*master)) << "cycle " << cycle << ": " << modbus_strerror(errno);
    }
    EXPECT_FALSE(master->read(0, 41)) << "the read that opens cycle 3 goes unanswered";
    // Signal number 0 sends nothing in POSIX, so the exit has to come from the cycle count alone.
    const Exit e = sim->stop(0);
    ASSERT_TRUE(e.exited);
    EXPECT_EQ(e.code, 0) << e.stderr_text;
}

// Owns a fresh directory for one test. Declare it before whatever uses the path: locals are
// destroyed in reverse order, so the directory goes last.
class TempDir {
public:
    TempDir() {
        // mkdtemp writes the final name over the X's, so this must be a writable array and not a
        // pointer to a literal. The string member keeps a copy after the array is gone.
        char name[] = "/tmp/yd2010-sim-test-XXXXXX";
        path_ = mkdtemp(name);
    }
    ~TempDir() { std::filesystem::remove_all(path_); }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

TEST(SimLink, NamesTheLineWhileTheSimulatorRuns) {
    TempDir dir;
    const std::string link = dir.path() + "/meter";
    {
        SimProcess sim({"--link", link});
        char target[256] = {};
        // readlink does not terminate what it writes. The zeroed buffer and the one byte held back
        // make target a proper string at any length.
        ASSERT_GT(readlink(link.c_str(), target, sizeof target - 1), 0);
        EXPECT_EQ(std::string(target), sim.pty());
        // Opening the link instead of sim.pty() shows that a master can use it as its device path.
        Master m = Master::rtu(link);
        EXPECT_TRUE(m.read(782, 6)) << modbus_strerror(errno);
        EXPECT_EQ(sim.stop(SIGTERM).code, 0);
    }
    struct stat st;
    // lstat looks at the link itself. stat would follow it and also fail on a dangling link, so a
    // leftover would go unnoticed.
    EXPECT_NE(lstat(link.c_str(), &st), 0) << "the link should be gone after the exit";
}

TEST(SimLink, LeavesAFileThatIsNotALinkAlone) {
    TempDir dir;
    const std::string path = dir.path() + "/meter";
    // The temporary stream is closed at the end of this statement, so the content is written out
    // before the simulator starts.
    std::ofstream(path) << "keep";
    const Exit e = run_sim({"--link", path});
    ASSERT_TRUE(e.exited);
    EXPECT_EQ(e.code, 1);
    EXPECT_NE(e.stderr_text.find(path), std::string::npos) << e.stderr_text;
    EXPECT_NE(e.stderr_text.find("not a symbolic link"), std::string::npos) << e.stderr_text;
}

struct Refusal {
    const char* name;
    std::vector<std::string> args;
    // In the rows below, mistakes in the options themselves expect 2; a scenario that cannot be
    // opened or a load too large for the meter expects 1.
    int code;
    // Fragments that must all occur in stderr, in any order. The wording between them is free to
    // change.
    std::vector<std::string> says;
};

class RefusedStart : public ::testing::TestWithParam<Refusal> {};

TEST_P(RefusedStart, TellsWhatToChange) {
    const Refusal& r = GetParam();
    const Exit e = run_sim(r.args);
    ASSERT_TRUE(e.exited);
    EXPECT_EQ(e.code, r.code) << e.stderr_text;
    for (const std::string& s : r.says)
        EXPECT_NE(e.stderr_text.find(s), std::string::npos)
            << "missing \"" << s << "\" in: " << e.stderr_text;
}

INSTANTIATE_TEST_SUITE_P(
    Options, RefusedStart,
    ::testing::Values(
        Refusal{"UnknownOption", {"--bogus"}, 2, {"unknown option \"--bogus\""}},
        Refusal{"SlaveOutOfRange", {"--slave", "0"}, 2, {"--slave", "1 to 247", "\"0\""}},
        Refusal{"MissingValue", {"--baud"}, 2, {"--baud", "needs a value"}},
        Refusal{
            "UnknownFault", {"--fault", "slow"}, 2, {"--fault", "\"slow\"", "timeout, crc, echo"}},
        Refusal{"BadFaultCycles", {"--fault", "timeout@5-2"}, 2, {"@N-M"}},
        Refusal{"CrcOnTcp", {"--tcp", "0", "--fault", "crc"}, 2, {"only for RTU"}},
        Refusal{"BaudOnTcp", {"--tcp", "0", "--baud", "9600"}, 2, {"only for RTU"}},
        Refusal{"MissingScenario",
                {"--scenario", "/nonexistent/steps.json"},
                1,
                {"/nonexistent/steps.json"}},
        Refusal{"ProfileTooLarge", {"--voltage", "400"}, 1, {"线电压", "--voltage"}}),
    [](const ::testing::TestParamInfo<Refusal>& i) { return std::string(i.param.name); });

TEST(SimScenarioFile, ErrorsNameTheFileTheMemberAndWhatWasExpected) {
    TempDir dir;
    const std::string path = dir.path() + "/alarm.json";
    // The first step is valid and the second is not, so the message has to count from zero and say
    // steps[1]. The voltage register ends at 65535 steps of 0.01 V, which is 655.35 V, so 700
    // cannot fit.
    std::ofstream(path) << R"({"steps": [{"cycle": 1}, {"cycle": 2, "set": {"A相电压": 700}}]})";
    const Exit e = run_sim({"--scenario", path});
    ASSERT_TRUE(e.exited);
    EXPECT_EQ(e.code, 1);
    EXPECT_NE(e.stderr_text.find(path + ": steps[1].set.A相电压: 700 is outside 0 to 655.35 V"),
              std::string::npos)
        << e.stderr_text;
}

}  // namespace
}  // namespace simtest
