// The reference host: it creates each configured device through its
// plug-in, serves it through a LiveHost, and polls it on its link's thread.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "devhost/profile/profile_shelf.h"
#include "devhost/settings/controller_config.h"
#include "devhost/events/event_log.h"
#include "devhost/history/history_store.h"
#include "devhost/history/history_writer.h"
#include "devhost/history/record_decoder.h"
#include "devhost/serve/alarm_log.h"
#include "devhost/serve/link_loops.h"
#include "devhost/serve/link_worker.h"
#include "devhost/serve/managed_device.h"
#include "devhost/profile/plugin_loader.h"
#include "devhost/serve/register_access.h"

namespace devhost {

class Controller {
public:
    Controller(ControllerConfig config, EventLog& events);
    ~Controller();
    Controller(const Controller&) = delete;
    Controller& operator=(const Controller&) = delete;

    // Loads the plug-ins and creates and sets up every device, opens the
    // history when the configuration names it. A missing plug-in, a link
    // the host cannot use, a history file that cannot be used throws
    // ConfigError; a device whose own settings fail is reported to
    // `problems` and left out.
    void set_up(std::ostream& problems);

    // Starts one thread per link; `cycles` > 0
    // stops each link after that many completed cycles of every device on it.
    // Before its first poll each device gets its last stored record back.
    void start(std::uint64_t cycles = 0);
    void request_stop();
    // Returns once every link has stopped and the history holds every
    // record their cycles completed.
    void wait();
    bool finished() const;
    // Every link has been tried: opened (or found it cannot be) and its
    // first exchange answered or timed out (LinkWorker::tried), so that
    // silent meters do not hold up a start.
    bool links_tried() const;
    // Why each link that cannot be used now cannot, in words that name
    // the link; none while all carry exchanges.
    std::vector<std::string> links_down() const;
    std::size_t link_count() const { return workers_.size(); }
    // Every link's thread still going round, none stuck for longer than
    // `limit`; a link that finished counts as alive.
    bool links_alive(std::chrono::steady_clock::duration limit) const;
    // Waits until every link has stopped or `limit` has passed; true when stopped.
    bool wait_finished(std::chrono::milliseconds limit);

    // Delivered on the device's link thread between exchanges.
    // `outcome_code` as LinkWorker::control takes it. A request that
    // control_refusal names is answered at once with result -1 and the
    // reason, and never reaches the device.
    std::future<ControlReply> control(std::uint32_t data_id, int code,
                                      std::vector<unsigned char> payload, int out_len,
                                      std::optional<int> outcome_code = std::nullopt);

    // The operator's own read or write of registers through the device's
    // link, between two exchanges, without the device; written to the
    // event log as the operator's. Refused when the link is down.
    std::future<ExchangeResult> registers(std::uint32_t data_id, const RegisterOperation& op);
    // Switches the frame trace of a device, on for `bound` at most; false
    // when no polled device has that data id.
    bool set_traced(std::uint32_t data_id, bool on,
                    std::chrono::seconds bound = TraceSwitch::kDefaultBound);

    const std::vector<std::unique_ptr<ManagedDevice>>& devices() const { return devices_; }
    // The polled device of a data id, or null.
    const ManagedDevice* device(std::uint32_t data_id) const {
        const auto it = by_id_.find(data_id);
        return it == by_id_.end() ? nullptr : it->second.first;
    }
    const ControllerConfig& config() const { return config_; }
    // The link a polled device is on, or null.
    const ModbusLink* link_of(std::uint32_t data_id) const {
        const auto it = by_id_.find(data_id);
        return it == by_id_.end() ? nullptr : &it->second.second->link();
    }

    // Every device's latest alarm changes.
    const AlarmLog& alarm_log() const { return alarm_log_; }

    // The history's writer, null when no history is kept.
    const HistoryWriter* history_writer() const { return history_writer_.get(); }

    // Runs on each device's link thread before its first poll, after the
    // device got its history back.
    std::function<void(ManagedDevice&)> before_first_poll;
    // The clients the control socket of config().control_socket serves at
    // once, which the program makes beside the controller: set before
    // set_up, they come out of the links' descriptors.
    std::size_t control_clients = 0;
    // Set before start when a live view draws the devices
    // (LinkWorker::shows_view).
    bool shows_view = false;
    // Each device's snapshot for the view, taken by its link's thread
    // between two exchanges when the device completed a cycle since its
    // last one (LiveHost::shown).
    void show_snapshots();
    // A reader other than the live view (the web server) shows the
    // snapshots: for a few seconds from now the view's once-a-second
    // snapshots are taken whether or not a view is drawn.
    void want_snapshots() const;
    bool snapshots_wanted() const;

private:
    mutable std::atomic<std::chrono::steady_clock::rep> snapshots_wanted_until_{0};
    void restore_from_history(ManagedDevice& d);

    ControllerConfig config_;
    EventLog& events_;
    PluginLoader plugins_;  // outlives the devices it made
    ProfileShelf profiles_;
    AlarmLog alarm_log_;  // outlives the devices that add to it
    std::vector<std::unique_ptr<ManagedDevice>> devices_;
    // Before the workers: they go first, once the loops' threads are done.
    LinkLoops loops_;
    std::vector<std::unique_ptr<LinkWorker>> workers_;
    std::map<std::uint32_t, std::pair<ManagedDevice*, LinkWorker*>> by_id_;
    std::mutex finished_mutex_;
    std::condition_variable finished_cv_;
    // The summary's: the writer's thread decodes each record once with it.
    // Declared first, it goes after the store and the writer that use it.
    std::unique_ptr<RecordDecoder> summary_decoder_;
    std::unique_ptr<HistoryStore> history_;
    std::unique_ptr<HistoryWriter> history_writer_;  // ends before the store it writes to
};

}  // namespace devhost
