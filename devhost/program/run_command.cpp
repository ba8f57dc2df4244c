#include "devhost/program/run_command.h"

#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iomanip>
#include <iostream>
#include <optional>

#include "devhost/control/controller_socket.h"
#include "devhost/http/web_service.h"
#include "devhost/mqtt/mqtt_bridge.h"
#include "devhost/serve/controller.h"
#include "devhost/serve/run_bound.h"
#include "devhost/program/service_notifier.h"
#include "devhost/serve/service_loop.h"
#include "devhost/serve/settings_shape_check.h"
#include "devhost/settings/usable_paths.h"
#include "devhost/view/live_view.h"
#include "devhost/view/stdout_diversion.h"
#include "yd_version.h"

namespace devhost {

namespace {

std::atomic<bool> g_stop{false};
std::atomic<bool> g_reopen{false};
extern "C" void on_signal(int) { g_stop = true; }
// logrotate's convention: the logs are opened again, nothing else changes.
extern "C" void on_hangup(int) { g_reopen = true; }

// --cycles ran out of time before every device completed its cycles.
constexpr int kCyclesIncomplete = 3;
// How often the main thread looks at signals, the bound and the view.
constexpr std::chrono::milliseconds kRound{100};

struct RunOptions {
    std::string config_path;
    std::string events_path;  // "-" for standard output, "" for the live view
    EventLevel events_level = EventLevel::All;
    std::uint64_t cycles = 0;
    std::optional<std::chrono::seconds> seconds;
    std::vector<std::uint32_t> traced;
    std::chrono::seconds trace_bound = TraceSwitch::kDefaultBound;
};

// nullopt after a message on standard error.
std::optional<RunOptions> parse_options(const RunArgs& args) {
    RunOptions o;
    o.config_path = args.config;
    o.events_path = args.events;
    if (!args.events_level.empty()) {
        const auto level = event_level_named(args.events_level);
        if (!level) {
            std::cerr << "devhost: --events-level takes all or changes, not \"" << args.events_level
                      << "\"\n";
            return std::nullopt;
        }
        if (args.events.empty()) {
            std::cerr << "devhost: --events-level goes with --events\n";
            return std::nullopt;
        }
        o.events_level = *level;
    }
    o.cycles = args.cycles;
    if (args.seconds) o.seconds = std::chrono::seconds(*args.seconds);
    o.traced = args.trace;
    if (args.trace_seconds) {
        if (args.trace.empty()) {
            std::cerr << "devhost: --trace-seconds goes with --trace\n";
            return std::nullopt;
        }
        o.trace_bound = std::chrono::seconds(*args.trace_seconds);
    }
    return o;
}

// One link is one descriptor, and a controller may drive hundreds of them.
void raise_open_file_limit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
}

void catch_stop_signals() {
    struct sigaction sa {};
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    struct sigaction hup {};
    hup.sa_handler = on_hangup;
    sigemptyset(&hup.sa_mask);
    sigaction(SIGHUP, &hup, nullptr);
}

// The event log's file: the terminal, a file of its own, or none.
class EventsFile {
public:
    EventsFile(const std::string& path, std::FILE* terminal) : path_(path), terminal_(terminal) {
        if (path == "-") {
            file_ = terminal;
        } else if (!path.empty()) {
            file_ = std::fopen(path.c_str(), "w");
            if (file_ == nullptr) {
                throw ConfigError(path + ": cannot write the event log: " + std::strerror(errno));
            }
        }
    }
    ~EventsFile() {
        if (file_ != nullptr && file_ != terminal_) std::fclose(file_);
    }
    EventsFile(const EventsFile&) = delete;
    EventsFile& operator=(const EventsFile&) = delete;
    std::FILE* get() const { return file_; }

    // A file of its own is opened again at its path, for the lines to come.
    void reopen(EventLog& events) {
        if (file_ == nullptr || file_ == terminal_) return;
        std::FILE* fresh = std::fopen(path_.c_str(), "a");
        if (fresh == nullptr) {
            std::cerr << "devhost: " << path_
                      << ": cannot open the event log again: " << std::strerror(errno)
                      << "; it goes on in the old file\n";
            return;
        }
        std::fclose(events.replace(fresh));
        file_ = fresh;
    }

private:
    std::string path_;
    std::FILE* terminal_;
    std::FILE* file_ = nullptr;
};

// How long --cycles may take: --seconds when given, else what N cycles of
// timeouts on the busiest link would take.
std::optional<std::chrono::milliseconds> time_bound(const RunOptions& o,
                                                    const Controller& controller) {
    if (o.seconds) return *o.seconds;
    if (o.cycles == 0) return std::nullopt;
    return cycles_time_bound(controller, o.cycles);
}

// The files devhost writes besides the history: the plug-in log and the
// event log.
struct Logs {
    StdoutDiversion& plugin_log;
    EventsFile& events_file;
    EventLog& events;

    void reopen() {
        if (!plugin_log.reopen()) {
            std::cerr << "devhost: cannot open the plug-in log again; it goes on in the old file\n";
        }
        events_file.reopen(events);
    }
};

// What a reader of the journal needs to tell one run from the next.
Json::Value started_fields(const Controller& controller) {
    Json::Value v;
    v["version"] = YD_VERSION_TEXT;
    v["config"] = controller.config().path;
    std::size_t polled = 0;
    for (const auto& d : controller.devices()) polled += d->active ? 1 : 0;
    v["devices"] = static_cast<Json::UInt64>(polled);
    v["links"] = static_cast<Json::UInt64>(controller.link_count());
    return v;
}

// When the wall clock's next second begins. The view draws a frame in
// each second, whose time its header shows: a frame drawn late (a loaded
// machine) is followed by the next second's, never by a second frame with
// the same time.
std::chrono::steady_clock::time_point after_this_second() {
    const auto steady = std::chrono::steady_clock::now();
    const auto into = std::chrono::system_clock::now().time_since_epoch() % std::chrono::seconds(1);
    return steady + (std::chrono::seconds(1) - into);
}

// Polls until every device is done, a signal, or the bound; true when the
// bound ended it.
bool poll_until_done(Controller& controller, Logs& logs, LiveView& view,
                     std::optional<std::chrono::milliseconds> bound) {
    const bool drawn = controller.shows_view && view.live();
    ServiceNotifier service;
    const auto started = std::chrono::steady_clock::now();
    auto next_frame = started;
    bool snapshots_asked = false;
    bool out_of_time = false;
    while (!controller.finished()) {
        if (g_stop) controller.request_stop();
        const auto now = std::chrono::steady_clock::now();
        if (bound && !out_of_time && now - started >= *bound) {
            out_of_time = true;
            controller.request_stop();
        }
        if (drawn || controller.snapshots_wanted()) {
            // The links take the frame's snapshots a round before it is
            // drawn: between two exchanges, so mostly at once.
            if (!snapshots_asked && now + kRound >= next_frame) {
                controller.show_snapshots();
                snapshots_asked = true;
            }
            if (now >= next_frame) {
                if (drawn) view.render(controller);
                next_frame = after_this_second();
                snapshots_asked = false;
            }
        }
        // Signals are noticed within this; the view draws once a second.
        controller.wait_finished(kRound);
        if (g_reopen.exchange(false)) logs.reopen();
        service.tick(controller);
        // The plug-ins' lines are not flushed one by one: the log is at
        // most this much behind them.
        logs.plugin_log.keep_bounded();
    }
    service.stopping();
    return out_of_time;
}

// Each device that the bound cut short, on standard error; the exit status.
int report_incomplete(const Controller& controller, std::uint64_t cycles,
                      std::chrono::milliseconds bound) {
    int status = 0;
    for (const auto& d : controller.devices()) {
        if (!d->active) continue;
        const DeviceStatus s = d->host->status();
        if (s.cycles >= cycles) continue;
        status = kCyclesIncomplete;
        std::cerr << "devhost: data id " << d->config.data_id << " on "
                  << d->host->link()->describe() << ": " << s.cycles << " of " << cycles
                  << " cycles completed in " << std::fixed << std::setprecision(1)
                  << bound.count() / 1000.0 << " s"
                  << (s.last_error.empty() ? "" : "; last error: " + s.last_error) << "\n";
    }
    return status;
}

int serve(const RunOptions& o, const ControllerConfig& config, Logs& logs) {
    EventLog& events = logs.events;
    // Every socket an operator or a service reaches waits on this one
    // thread; it outlives all of them. Without any, there is no thread.
    ServiceLoop loop;
    if (!config.control_socket.empty() || config.http || config.mqtt) loop.start();
    Controller controller(config, events);
    controller.control_clients = ControlSocket::kMaxClients;
    controller.set_up(std::cerr);
    // After the controller, so that it goes first and no request reaches a
    // device being torn down.
    const auto control = open_control_socket(controller);
    bool any = false;
    for (const auto& d : controller.devices()) any = any || d->active;
    if (!any) {
        std::cerr << "devhost: no device could be set up; nothing to poll\n";
        return 1;
    }
    for (const std::uint32_t id : o.traced) {
        if (!controller.set_traced(id, true, o.trace_bound)) {
            std::cerr << "devhost: --trace " << id << ": no polled device has data id " << id
                      << "\n";
            return 2;
        }
    }
    if (!o.traced.empty() && !events.enabled()) {
        std::cerr << "devhost: --trace: the frames go to the event log; give --events too\n";
        return 2;
    }
    catch_stop_signals();
    // Before the controller starts, so that it sees every event; a bad
    // outbox or password file stops devhost here.
    const auto mqtt = start_mqtt_bridge(loop.context(), config, events, controller);
    WebExtras extras{{YD_VERSION, YD_COMMIT}, {}};
    if (mqtt) {
        extras.mqtt = [bridge = mqtt.get()] {
            const MqttBridge::Figures f = bridge->figures();
            return MqttFigures{f.connected, f.queued,
                               f.dropped,   std::chrono::duration<double>(f.oldest_age).count(),
                               f.full,      f.lost};
        };
    }
    const auto web =
        start_web_service(loop.context(), config, controller, std::cerr, std::move(extras));
    const auto bound = time_bound(o, controller);
    LiveView view(logs.plugin_log.terminal(), std::getenv("TERM"));
    controller.shows_view = !events.writes_lines();
    controller.start(o.cycles);
    if (control) control->start(loop.context());
    events.write_controller("started", started_fields(controller));
    const bool out_of_time = poll_until_done(controller, logs, view, bound);
    controller.wait();
    {
        Json::Value stopped;
        stopped["reason"] = g_stop ? "signal" : out_of_time ? "time bound" : "cycles completed";
        events.write_controller("stopped", stopped);
    }
    if (mqtt) mqtt->stop();
    if (controller.shows_view) view.render(controller, true);
    // A stop asked for by a signal is the operator's own and ends well.
    if (o.cycles > 0 && out_of_time && !g_stop)
        return report_incomplete(controller, o.cycles, *bound);
    return 0;
}

}  // namespace

int run_command(const RunArgs& args, const std::string& default_plugin_dir) {
    const auto options = parse_options(args);
    if (!options) return 2;
    raise_open_file_limit();
    try {
        const ControllerConfig config =
            load_controller_config(options->config_path, default_plugin_dir);
        check_usable_paths(config);
        // As check refuses them: a misspelt member would leave the device
        // polled on a default nobody chose.
        ProfileShelf profiles(config.plugin_dir);
        if (const auto refusals = configuration_settings_refusals(config, profiles);
            !refusals.empty()) {
            for (const std::string& line : refusals) std::cerr << "devhost: " << line << "\n";
            return 2;
        }
        StdoutDiversion diversion(config.plugin_log,
                                  static_cast<std::uint64_t>(config.plugin_log_max_bytes));
        EventsFile events_file(options->events_path, diversion.terminal());
        EventLog events(events_file.get(), options->events_level);
        Logs logs{diversion, events_file, events};
        if (::chdir(config.working_dir.c_str()) != 0) {
            throw ConfigError(config.path + ": working_dir: cannot enter " + config.working_dir +
                              ": " + std::strerror(errno));
        }
        return serve(*options, config, logs);
    } catch (const ConfigError& e) {
        std::cerr << "devhost: " << e.what() << "\n";
        return 2;
    }
}

}  // namespace devhost
