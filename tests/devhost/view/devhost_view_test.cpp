// The live view as an operator sees it: devhost polling two simulated
// meters, its output on a pseudo-terminal of 80x24, the bytes replayed onto
// a screen of that size.
#include <gtest/gtest.h>

#include <signal.h>

#include <clocale>
#include <memory>
#include <string>
#include <vector>

#include "tests/devhost/devhost_process.h"
#include "tests/support/eventually.h"
#include "tests/support/pty_output.h"
#include "tests/support/screen_replay.h"
#include "tests/support/sim_process.h"

namespace {

using namespace std::chrono_literals;

// Counts the places where the text occurs, looking again one byte after each hit.
std::size_t count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

class DevhostView : public ::testing::Test {
protected:
    // Starts two simulators and writes a configuration that polls both. Port 0 lets the system
    // pick a free port, which is read back for the configuration, so runs side by side do not
    // collide. Without noise the readings stay the same, which the tests need to look for exact
    // values. The terminal gets its size before devhost starts, so the first frame is already laid
    // out for it.
    void SetUp() override {
        // The replay counts columns with the C library, in UTF-8.
        ASSERT_NE(std::setlocale(LC_CTYPE, "C.UTF-8"), nullptr);
        std::string devices;
        for (int id : {12, 13}) {
            meters.push_back(std::make_unique<simtest::SimProcess>(
                std::vector<std::string>{"--tcp", "0", "--no-noise"}));
            devices +=
                std::string(devices.empty() ? "" : ",") + R"({"type": "yd2010", "data_id": )" +
                std::to_string(id) + R"(, "interval_ms": 100, "settings": {"tcp": "127.0.0.1:)" +
                std::to_string(meters.back()->port()) + R"(", "appSetting": {"b_mode": 2}}})";
        }
        work.write("controller.json", R"({"devices": [)" + devices + "]}");
        terminal.set_size(24, 80);
    }

    // devhost run on the terminal with TERM as given.
    std::unique_ptr<ChildProcess> run(const std::string& term) {
        // TERM is set through env, so the test's own environment is left alone. env replaces
        // itself with the command it is given, so a signal sent to the child reaches that command.
        std::vector<std::string> argv = {"env", "TERM=" + term};
        const std::vector<std::string> devhost =
            devhost_argv({"run", (work.path() / "controller.json").string()});
        argv.insert(argv.end(), devhost.begin(), devhost.end());
        return std::make_unique<ChildProcess>(argv, terminal.path(),
                                              (work.path() / "err.txt").string());
    }

    TempWorkDir work;
    std::vector<std::unique_ptr<simtest::SimProcess>> meters;
    PtyOutput terminal;
};

TEST_F(DevhostView, TwoMetersFitAnEightyByTwentyFourScreenRedrawnInPlace) {
    auto p = run("xterm-256color");
    // Frames once a second: both meters' readings on screen, then a frame more.
    const auto both_shown = [&] {
        // The whole output so far is replayed onto a new screen at each try. Counting a reading in
        // the raw bytes would count it once for every frame drawn.
        ScreenReplay screen(24, 80);
        screen.write(terminal.text());
        // Each redraw moves the cursor to the first row with this sequence, so three of them mean
        // that frames have been drawn over earlier ones, which is what the checks below are about.
        return count(screen.screen(), "A相电压 230V") == 2 &&
               count(terminal.text(), "\033[1;1H") >= 3;
    };
    ASSERT_TRUE(eventually(both_shown, 10s, 20ms)) << terminal.text();
    p->signal(SIGTERM);
    ASSERT_EQ(p->wait(), 0) << p->err();
    // The process has ended, but its last bytes may not have been collected from the terminal yet.
    ASSERT_TRUE(eventually([&] { return terminal.text().find("(stopped)") != std::string::npos; },
                           5s, 20ms));

    const std::string bytes = terminal.text();
    ScreenReplay screen(24, 80);
    screen.write(bytes);
    // The first problem is fetched only when the check fails, so an empty list is never asked for
    // its front.
    EXPECT_TRUE(screen.problems.empty())
        << "within 80 columns and 24 rows: " << screen.problems.front() << "\n"
        << screen.screen();
    EXPECT_EQ(count(bytes, "\033[2J"), 1u) << "the screen cleared for the first frame only";
    EXPECT_GE(count(bytes, "\033[K"), 20u);
    const std::string shown = screen.screen();
    EXPECT_EQ(screen.row(0).rfind("devhost ", 0), 0u) << shown;
    // The text is the start of both "data id 12" and "data id 13", so it is found once for each
    // meter.
    EXPECT_EQ(count(shown, "yd2010 data id 1"), 2u) << shown;
    // The space after kW and kvar keeps kWh and kvarh from passing for them.
    for (const char* unit : {"230V", "5A", "kW ", "kvar ", "kWh", "Hz "}) {
        EXPECT_NE(shown.find(unit), std::string::npos) << unit << " in\n" << shown;
    }
    EXPECT_EQ(count(shown, " more"), 0u) << "every reading shown\n" << shown;
}

TEST_F(DevhostView, ADumbTerminalGetsPlainLinesOnlyWhenSomethingChanged) {
    auto p = run("dumb");
    ASSERT_TRUE(eventually([&] { return count(terminal.text(), "A相电压 230V") == 2; }, 10s, 20ms))
        << terminal.text();
    // Long enough for a view that redraws once a second to print at least two frames more, which
    // the count at the end would catch.
    std::this_thread::sleep_for(2500ms);
    p->signal(SIGTERM);
    ASSERT_EQ(p->wait(), 0) << p->err();
    ASSERT_TRUE(eventually([&] { return terminal.text().find("(stopped)") != std::string::npos; },
                           5s, 20ms));
    const std::string text = terminal.text();
    // A dumb terminal would show an escape sequence as stray characters, so not a single one may
    // be sent.
    EXPECT_EQ(text.find('\033'), std::string::npos) << text;
    // Starting, then both meters answering, then the last: nothing changed
    // in the 2.5 s between.
    EXPECT_LE(count(text, "devhost 20"), 3u) << text;
}

}  // namespace
