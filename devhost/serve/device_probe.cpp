#include "devhost/serve/device_probe.h"

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "devhost/events/event_log.h"
#include "devhost/format/number_text.h"
#include "devhost/format/snapshot_numbers.h"
#include "devhost/serve/controller.h"
#include "devhost/serve/run_bound.h"

namespace devhost {

namespace {

// The main thread looks this often whether every device has been polled.
constexpr std::chrono::milliseconds kLook{10};

struct Failure {
    std::string error;
    std::string hint;  // the first the device was given, if any
};

// What the link threads told of each device, by data id.
class Answers {
public:
    void listen(EventLog& events) {
        events.add_listener(
            [this](const Json::Value& e) {
                const std::string event = e["event"].asString();
                if (event != "on_error" && event != "hint") return;
                const std::lock_guard<std::mutex> lock(mutex_);
                Failure& f = failures_[e["data_id"].asUInt()];
                f.error = e["error"].asString();
                if (event == "hint" && f.hint.empty()) f.hint = e["text"].asString();
            },
            [this](std::uint32_t data_id, const std::string&, const std::string& snapshot) {
                const std::lock_guard<std::mutex> lock(mutex_);
                snapshots_[data_id] = snapshot;
            });
    }
    std::optional<Failure> failure(std::uint32_t data_id) const {
        const std::lock_guard<std::mutex> lock(mutex_);
        const auto it = failures_.find(data_id);
        return it == failures_.end() ? std::nullopt : std::optional<Failure>(it->second);
    }
    std::string snapshot(std::uint32_t data_id) const {
        const std::lock_guard<std::mutex> lock(mutex_);
        const auto it = snapshots_.find(data_id);
        return it == snapshots_.end() ? std::string() : it->second;
    }

private:
    mutable std::mutex mutex_;
    std::map<std::uint32_t, Failure> failures_;
    std::map<std::uint32_t, std::string> snapshots_;
};

// The first poll of each polled device has ended, answered or not.
bool every_device_polled(const Controller& controller) {
    for (const auto& d : controller.devices()) {
        if (!d->active) continue;
        const DeviceStatus s = d->host->status();
        if (s.cycles == 0 && s.health.failed_in_a_row == 0) return false;
    }
    return true;
}

// The values an operator scans a meter for, as its profile marks them for
// the page's overview, with their units; every number of the snapshot
// where the profile marks none, and the text itself when it is no flat
// object.
std::string values_text(const DeviceProfile* profile, const std::string& snapshot) {
    const auto members = snapshot_number_members(snapshot);
    if (!members) return snapshot;
    bool marked = false;
    if (profile != nullptr) {
        for (const auto& [name, value] : *members) {
            const auto it = profile->values.find(name);
            marked = marked || (it != profile->values.end() && it->second.overview);
        }
    }
    std::string text;
    for (const auto& [name, value] : *members) {
        const ValueMeaning* meaning = nullptr;
        if (profile != nullptr) {
            const auto it = profile->values.find(name);
            if (it != profile->values.end()) meaning = &it->second;
        }
        if (marked && (meaning == nullptr || !meaning->overview)) continue;
        text += (text.empty() ? "" : ", ") + name + " " + number_text(value);
        if (meaning != nullptr && !meaning->unit.empty()) text += " " + meaning->unit;
    }
    return text;
}

}  // namespace

int probe_devices(ControllerConfig config, std::size_t control_clients, std::ostream& out,
                  std::ostream& err) {
    // A probe stores nothing: its one cycle is no record of the site's.
    config.history.clear();
    EventLog events;
    Answers answers;
    answers.listen(events);
    Controller controller(config, events);
    controller.control_clients = control_clients;
    try {
        controller.set_up(err);
    } catch (const ConfigError& e) {
        err << "devhost: " << e.what() << "\n";
        return 2;
    }
    // What check printed comes before what a silent line keeps waiting.
    out.flush();
    controller.start(1);
    const auto deadline = std::chrono::steady_clock::now() + cycles_time_bound(controller, 1);
    while (!controller.finished() && !every_device_polled(controller) &&
           std::chrono::steady_clock::now() < deadline) {
        controller.wait_finished(kLook);
    }
    controller.request_stop();
    controller.wait();

    bool all = true;
    for (const auto& d : controller.devices()) {
        // Each device's lines together, where both streams go to one place.
        out.flush();
        if (!d->active) {
            all = false;  // its settings failed, which set_up said
            continue;
        }
        const DeviceStatus s = d->host->status();
        const std::string name = d->config.where + " (data id " +
                                 std::to_string(d->config.data_id) + ") on " +
                                 d->host->link()->describe();
        if (s.cycles > 0) {
            const std::string snapshot = answers.snapshot(d->config.data_id);
            out << "probe: " << name << " answered";
            if (!snapshot.empty()) out << ": " << values_text(d->profile.get(), snapshot);
            out << "\n";
            continue;
        }
        all = false;
        const auto failure = answers.failure(d->config.data_id);
        err << config.path << ": probe: " << name << " did not answer";
        if (!failure) {
            err << " within " << cycles_time_bound(controller, 1).count() << " ms\n";
            continue;
        }
        err << ": " << failure->error << "\n";
        if (!failure->hint.empty()) err << "  hint: " << failure->hint << "\n";
    }
    return all ? 0 : 1;
}

}  // namespace devhost
