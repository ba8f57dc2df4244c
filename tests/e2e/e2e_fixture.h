// The whole system across a real line: yd2010-sim as the meter, devhost with
// yd2010.so as the host, each a process of its own; the test reads devhost's
// event log.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <json/reader.h>
#include <json/value.h>
#include <json/writer.h>

#include "tests/support/child_process.h"
#include "tests/support/event_file.h"
#include "tests/support/sim_process.h"
#include "tests/support/target_command.h"
#include "tests/support/temp_work_dir.h"

namespace e2e {

// Rtu reaches the meter through a pseudo-terminal, Tcp through a local port.
enum class Line { Rtu, Tcp };

// A test calls start_meter first, because that fills the link member which write_config puts into
// the controller's configuration. It then either runs devhost for a fixed number of cycles and
// reads the events, or keeps it running and talks to it through ctl. Configuration, output, socket
// and event log share one temporary directory, so a second run in the same test rewrites the
// configuration.
class EndToEnd : public ::testing::Test {
protected:
    std::string path(const std::string& name) const { return (work.path() / name).string(); }

    // Starts the meter with a scenario (JSON text; empty for none).
    void start_meter(Line line, const std::string& scenario, std::vector<std::string> args = {}) {
        if (!scenario.empty()) {
            work.write("scenario.json", scenario);
            args.insert(args.end(), {"--scenario", path("scenario.json")});
        }
        args.push_back("--no-noise");
        // Port 0 lets the system choose a free port, so tests running side by side do not collide.
        // The real number is known once the simulator has started, which is why link is built
        // after it.
        if (line == Line::Tcp) args.insert(args.begin(), {"--tcp", "0"});
        meter = std::make_unique<simtest::SimProcess>(args);
        link = line == Line::Tcp ? R"("tcp": "127.0.0.1:)" + std::to_string(meter->port()) + R"(")"
                                 : R"("port": ")" + meter->pty() + R"(")";
    }

    // Runs devhost for `cycles` cycles of one device with these settings
    // members (besides the link) and device members; returns its events.
    std::vector<Json::Value> run_devhost(int cycles, const std::string& settings,
                                         const std::string& device_extra = "",
                                         const std::string& top_level = "") {
        write_config(settings, device_extra, top_level);
        ChildProcess devhost(devhost_command({"--cycles", std::to_string(cycles)}),
                             path("devhost.out"), path("devhost.err"));
        // The event log is read after the process has ended, so no line is still being written. A
        // non-zero exit fails the test but the events are returned all the same.
        EXPECT_EQ(devhost.wait(std::chrono::seconds(60)), 0) << devhost.err();
        return read_events();
    }

    void write_config(const std::string& settings, const std::string& device_extra = "",
                      const std::string& top_level = "") {
        // The pieces are joined as text, so commas matter. The one before settings is added here
        // when settings is not empty, but device_extra must bring its own leading comma and
        // top_level its own trailing one.
        work.write("controller.json",
                   "{" + top_level +
                       R"("devices": [{"type": "yd2010", "data_id": 42, "interval_ms": 20,
                       "settings": {)" +
                       link + R"(, "timeout_ms": 300)" + (settings.empty() ? "" : ", " + settings) +
                       "}" + device_extra + "}]}");
    }

    std::vector<std::string> devhost_command(const std::vector<std::string>& extra) const {
        std::vector<std::string> argv = target_command(DEVHOST_PATH);
        argv.insert(argv.end(), {"run", path("controller.json"), "--events", path("events.jsonl")});
        // Extra arguments go last, after the run command and its event file.
        argv.insert(argv.end(), extra.begin(), extra.end());
        return argv;
    }

    // devhost with a control socket, until the test ends it; returns once
    // the socket is there.
    std::unique_ptr<ChildProcess> start_controller(const std::string& settings) {
        write_config(settings, "", R"("control_socket": "devhost.sock", )");
        auto devhost = std::make_unique<ChildProcess>(devhost_command({}), path("devhost.out"),
                                                      path("devhost.err"));
        // The socket appears some time after the process starts, and a ctl call made earlier would
        // find nothing to connect to. The check repeats every 20 ms and gives up after 20 seconds,
        // so a controller that fails to start cannot hang the test.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (::access(path("devhost.sock").c_str(), F_OK) != 0 &&
               std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return devhost;
    }

    struct CtlRun {
        int status;
        std::string out;
        std::string err;
    };

    // devhost ctl against the running controller's socket.
    CtlRun ctl_run(const std::vector<std::string>& args) const {
        std::vector<std::string> argv = target_command(DEVHOST_PATH);
        argv.insert(argv.end(), {"ctl", path("devhost.sock")});
        argv.insert(argv.end(), args.begin(), args.end());
        ChildProcess c(argv, path("ctl.out"), path("ctl.err"));
        const int status = c.wait(std::chrono::seconds(30));
        // Non-negative statuses go back to the caller, so a test can also examine a command that
        // devhost refuses.
        EXPECT_GE(status, 0) << c.err();
        return {status, c.out(), c.err()};
    }

    // `devhost ctl SOCKET status`, parsed.
    Json::Value status_of_devices() const {
        const CtlRun r = ctl_run({"status"});
        Json::Value devices;
        std::istringstream in(r.out);
        std::string errors;
        EXPECT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), in, &devices, &errors))
            << r.out << r.err;
        return devices;
    }

    // Its standard output only.
    std::string ctl(const std::vector<std::string>& args) const { return ctl_run(args).out; }

    std::vector<Json::Value> read_events() const { return events_in_file(path("events.jsonl")); }

    static std::vector<Json::Value> of(const std::vector<Json::Value>& events, const char* name) {
        std::vector<Json::Value> out;
        for (const auto& e : events) {
            // A line without an event member yields a null value here, which matches no name and
            // is skipped. The order of the log is kept.
            if (e["event"] == name) out.push_back(e);
        }
        return out;
    }

    // Members are destroyed in reverse order, so the directory, declared first, outlives the meter
    // that was given files in it.
    TempWorkDir work;
    std::unique_ptr<simtest::SimProcess> meter;
    // One JSON member without a comma, either "port" or "tcp". It is empty until start_meter has
    // run, and the configuration would not be valid JSON with it empty.
    std::string link;
};

}  // namespace e2e
