// devhost: the reference host for device plug-ins.
//
//   devhost run CONFIG [--events PATH|-] [--cycles N] [--seconds S]
//   devhost history DB [--data-id N] [--last K] [--type T] [--plugin-dir DIR]
//   devhost ctl SOCKET DATA_ID CODE [payload...] [--no-wait] | devhost ctl SOCKET status
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/resource.h>
#include <iomanip>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "devhost/serve/controller.h"
#include "devhost/control/ctl_client.h"
#include "devhost/history/history_printout.h"
#include "devhost/view/live_view.h"
#include "devhost/mqtt/mqtt_bridge.h"
#include "devhost/serve/run_bound.h"

namespace {

std::atomic<bool> g_stop{false};
extern "C" void on_signal(int) { g_stop = true; }

// --cycles ran out of time before every device completed its cycles.
constexpr int kCyclesIncomplete = 3;

int usage() {
    std::cerr << "usage:\n"
                 "  devhost run CONFIG [--events PATH|-] [--cycles N] [--seconds S]\n"
                 "    --cycles N: stop once every device completed N cycles, or when the time\n"
                 "    they take if every exchange times out has passed (exit status 3 then);\n"
                 "    --seconds S: stop after S seconds at the latest\n"
                 "  devhost history DB [--data-id N] [--last K] [--type T] [--plugin-dir DIR]\n"
                 "  devhost ctl SOCKET DATA_ID CODE [payload...] [--no-wait]\n"
                 "  devhost ctl SOCKET status\n";
    return 2;
}

// The plug-ins write their own diagnostic lines to standard output, as they
// must for any host. They go to the plug-in log; the view and the events get
// the terminal that standard output was.
class StdoutDiversion {
public:
    explicit StdoutDiversion(const std::string& log_path) {
        const int log = ::open(log_path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (log < 0) {
            throw devhost::ConfigError(log_path + ": cannot open the plug-in log: " +
                                       std::strerror(errno));
        }
        std::cout.flush();
        std::fflush(stdout);
        const int saved = ::dup(1);
        ::dup2(log, 1);
        ::close(log);
        terminal_ = ::fdopen(saved, "w");
    }
    ~StdoutDiversion() {
        std::cout.flush();
        std::fflush(stdout);
        if (terminal_ != nullptr) std::fclose(terminal_);
    }
    std::FILE* terminal() const { return terminal_; }

private:
    std::FILE* terminal_ = nullptr;
};

// One link is one descriptor, and a controller may drive hundreds of them.
void raise_open_file_limit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
}

int run(int argc, char** argv) {
    if (argc < 3) return usage();
    raise_open_file_limit();
    const std::string config_path = argv[2];
    std::string events_path;
    std::uint64_t cycles = 0;
    std::optional<std::chrono::seconds> seconds;
    for (int i = 3; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--events" && i + 1 < argc) {
            events_path = argv[++i];
        } else if ((a == "--cycles" || a == "--seconds") && i + 1 < argc) {
            const std::string text = argv[++i];
            char* end = nullptr;
            const unsigned long long n = std::strtoull(text.c_str(), &end, 10);
            const unsigned long long most = a == "--cycles" ? ~0ULL : 315360000ULL;
            if (text.empty() || text[0] == '-' || *end != '\0' || n == 0 || n > most) {
                std::cerr << "devhost: " << a << " takes a whole number from 1 to " << most
                          << ", not \"" << text << "\"\n";
                return 2;
            }
            if (a == "--cycles") {
                cycles = n;
            } else {
                seconds = std::chrono::seconds(n);
            }
        } else {
            return usage();
        }
    }

    try {
        devhost::ControllerConfig config = devhost::load_controller_config(config_path, YD_PLUGIN_DIR);
        StdoutDiversion diversion(config.plugin_log);
        std::FILE* events_file = nullptr;
        if (events_path == "-") {
            events_file = diversion.terminal();
        } else if (!events_path.empty()) {
            events_file = std::fopen(events_path.c_str(), "w");
            if (events_file == nullptr) {
                std::cerr << "devhost: " << events_path << ": cannot write the event log: "
                          << std::strerror(errno) << "\n";
                return 2;
            }
        }
        devhost::EventLog events(events_file);
        if (::chdir(config.working_dir.c_str()) != 0) {
            throw devhost::ConfigError(config.path + ": working_dir: cannot enter " +
                                       config.working_dir + ": " + std::strerror(errno));
        }

        int status = 0;
        {
            devhost::Controller controller(config, events);
            controller.set_up(std::cerr);
            bool any = false;
            for (const auto& d : controller.devices()) any = any || d->active;
            if (!any) {
                std::cerr << "devhost: no device could be set up; nothing to poll\n";
                return 1;
            }

            struct sigaction sa {};
            sa.sa_handler = on_signal;
            sigemptyset(&sa.sa_mask);
            sigaction(SIGINT, &sa, nullptr);
            sigaction(SIGTERM, &sa, nullptr);

            // Before the controller starts, so that it sees every event; a bad
            // outbox or password file stops devhost here.
            const auto mqtt = devhost::start_mqtt_bridge(config, events, controller);

            std::optional<std::chrono::milliseconds> bound;
            if (seconds) {
                bound = *seconds;
            } else if (cycles > 0) {
                std::vector<devhost::PolledDevice> polled;
                for (const auto& d : controller.devices()) {
                    if (!d->active) continue;
                    const devhost::LinkSettings& link = *d->host->link();
                    polled.push_back(
                        {link.key(), d->config.interval_ms, link.timeout_ms, link.gap_ms});
                }
                bound = devhost::cycles_time_bound(polled, cycles);
            }

            devhost::LiveView view(diversion.terminal());
            controller.start(cycles);
            const auto started = std::chrono::steady_clock::now();
            auto next_frame = started;
            bool out_of_time = false;
            while (!controller.finished()) {
                if (g_stop) controller.request_stop();
                if (bound && !out_of_time && std::chrono::steady_clock::now() - started >= *bound) {
                    out_of_time = true;
                    controller.request_stop();
                }
                if (!events.writes_lines() && std::chrono::steady_clock::now() >= next_frame) {
                    view.render(controller);
                    next_frame += std::chrono::seconds(1);
                }
                // Signals are noticed within this; the view draws once a second.
                controller.wait_finished(std::chrono::milliseconds(100));
                // The plug-ins' lines are not flushed one by one: the log
                // is at most this much behind them.
                std::fflush(stdout);
            }
            controller.wait();
            if (mqtt) mqtt->stop();
            if (!events.writes_lines()) view.render(controller, true);
            // A stop asked for by a signal is the operator's own and ends well.
            if (cycles > 0 && out_of_time && !g_stop) {
                for (const auto& d : controller.devices()) {
                    if (!d->active) continue;
                    const devhost::DeviceStatus s = d->host->status();
                    if (s.cycles >= cycles) continue;
                    status = kCyclesIncomplete;
                    std::cerr << "devhost: data id " << d->config.data_id << " on "
                              << d->host->link()->describe() << ": " << s.cycles << " of " << cycles
                              << " cycles completed in " << std::fixed << std::setprecision(1)
                              << bound->count() / 1000.0 << " s"
                              << (s.last_error.empty() ? "" : "; last error: " + s.last_error)
                              << "\n";
                }
            }
        }
        if (events_file != nullptr && events_file != diversion.terminal()) std::fclose(events_file);
        return status;
    } catch (const devhost::ConfigError& e) {
        std::cerr << "devhost: " << e.what() << "\n";
        return 2;
    }
}

// The plug-in decodes the records and writes its diagnostic lines to
// standard output meanwhile; they are dropped, the printout keeps the terminal.
int history(int argc, char** argv) {
    const std::vector<std::string> args(argv + 2, argv + argc);
    try {
        StdoutDiversion diversion("/dev/null");
        return devhost::history_command(args, YD_PLUGIN_DIR, diversion.terminal(), std::cerr);
    } catch (const devhost::ConfigError& e) {
        std::cerr << "devhost: " << e.what() << "\n";
        return 1;
    }
}

int ctl(int argc, char** argv) {
    const std::vector<std::string> args(argv + 2, argv + argc);
    return devhost::ctl_command(args, std::cout, std::cerr);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return usage();
    const std::string command = argv[1];
    if (command == "run") return run(argc, argv);
    if (command == "history") return history(argc, argv);
    if (command == "ctl") return ctl(argc, argv);
    return usage();
}
