/*
 * Builds the configured devices, groups them by the link they share and runs one LinkWorker per
 * link. set_up comes first and fills devices_, workers_ and by_id_; start then hooks the workers'
 * callbacks to the event log and the history and sets them going; request_stop and wait end them.
 * Requests from other threads find their device through by_id_ and are handed to its worker, which
 * answers through a future. Records travel the other way, from a device's host to the history
 * writer.
 */
#include "devhost/serve/controller.h"

#include <exception>
#include <iostream>
#include <sstream>

#include "devhost/profile/control_codes.h"
#include "devhost/serve/change_events.h"
#include "devhost/history/record_numbers.h"
#include "devhost/serve/descriptor_budget.h"
#include "devhost/serve/device_setup.h"
#include "devhost/events/frame_trace.h"

namespace devhost {

// plugins_ and profiles_ read config_, not the parameter, which has been moved from by then; this
// relies on config_ being declared before them. `events` is kept by reference and must outlive the
// controller.
Controller::Controller(ControllerConfig config, EventLog& events)
    : config_(std::move(config)),
      events_(events),
      plugins_(config_.plugin_dir),
      profiles_(config_.plugin_dir) {}

// The order matters. The links' threads end before anything they use is destroyed, the workers go
// before the devices they point to, and the devices go before the history writer their on_history
// callbacks call.
Controller::~Controller() {
    request_stop();
    wait();
    workers_.clear();
    devices_.clear();
    // Last: whatever a device hands over as it goes is still stored.
    history_writer_.reset();
}

void Controller::set_up(std::ostream& problems) {
    if (!config_.history.empty()) {
        try {
            // The store comes first, because the writer below holds a reference to it.
            history_ = std::make_unique<HistoryStore>(config_.history, config_.history_keep_rows);
            summary_decoder_ = std::make_unique<RecordDecoder>(config_.plugin_dir);
            history_->summarise_with(record_number_reader(*summary_decoder_));
            // Failures go to standard error and polling goes on; see HistoryWriter.
            history_writer_ = std::make_unique<HistoryWriter>(
                *history_, std::chrono::milliseconds(config_.history_commit_ms), std::cerr);
        } catch (const HistoryError& e) {
            throw ConfigError(config_.path + ": history: " + e.what());
        }
    }
    // A device whose settings fail with an ordinary exception stays in devices_ but is marked not
    // polled; a refusal or a ConfigError ends the whole set-up.
    for (const DeviceConfig& cfg : config_.devices) {
        auto d = std::make_unique<ManagedDevice>();
        d->config = cfg;
        MadeDevice made = make_device(plugins_, cfg, config_.path);
        d->device = std::move(made.device);
        d->modbus = made.modbus;
        d->profile = profiles_.of(cfg.type);
        d->host = std::make_unique<LiveHost>(cfg.data_id, *d->modbus, events_);
        d->host->set_thresholds(cfg.thresholds);
        d->host->set_signal_names(threshold_signal_names(cfg.settings));
        d->host->log_alarms_to(&alarm_log_);
        if (history_writer_) {
            // On the link thread: the record is copied and the poll goes on;
            // the commit is the writer's.
            const std::uint32_t id = cfg.data_id;
            // `id` and `type` are copied into the callback, which runs long after this loop;
            // history_writer_ is reached through `this` and so must still exist whenever a device
            // hands over a record.
            d->host->on_history = [this, id, type = cfg.type](int kind, const unsigned char* record,
                                                              unsigned length) {
                history_writer_->submit(id, kind, record, length, type);
            };
        }
        // The host goes in before InitSetting, and its link_error is where the reason for a
        // refusal is looked up afterwards.
        d->modbus->InstallHost(d->host.get());
        give_host_members(*d->modbus, cfg);
        try {
            const int result = d->modbus->InitSetting(cfg.settings);
            if (result < 0) {
                throw ConfigError(config_.path + ": " + cfg.where + ".settings: " +
                                  (d->host->link_error().empty() ? "the device refused them"
                                                                 : d->host->link_error()));
            }
            // Reached only when InitSetting neither refused nor threw; the grouping by link below
            // takes active devices only.
            d->active = true;
        } catch (const ConfigError&) {
            // Passed on untouched, the refusal thrown just above included, so that the general
            // handler below cannot turn a configuration error into a mere report.
            throw;
        } catch (const std::exception& e) {
            problems << config_.path << ": " << cfg.where << " (data id " << cfg.data_id
                     << "): its settings failed, not polled: " << e.what() << std::endl;
        }
        if (!d->active) d->host->not_polled();
        devices_.push_back(std::move(d));
    }

    // Devices with the same link key end up in one list and later share one worker. The first of
    // them sets the link's settings, and each later one is compared with those.
    std::map<std::string, std::vector<ManagedDevice*>> by_link;
    std::map<std::string, LinkSettings> link_settings;
    for (const auto& d : devices_) {
        if (!d->active) continue;
        const LinkSettings& link = *d->host->link();
        auto& members = by_link[link.key()];
        // The empty test must come first: for a link's first device link_settings has no entry yet
        // and at() would throw.
        if (!members.empty() && !link_settings.at(link.key()).same_line(link)) {
            // Devices on one link take turns on it, so they must agree on how
            // it is driven, each device's own default baud rate included.
            throw ConfigError(config_.path + ": " + d->config.where +
                              ".settings: shares its link " + link.describe() + " with " +
                              members.front()->config.where +
                              " but sets it up differently (baud, parity, bits, timeout, gap "
                              "and RS-485 members must agree)");
        }
        members.push_back(d.get());
        // emplace keeps an entry that is already there, so the first device's settings stay.
        link_settings.emplace(link.key(), link);
    }
    // Counted in links, not devices: ten devices on two links count as two. It is checked before
    // any worker is made.
    if (const std::string refusal =
            descriptor_budget_refusal(config_, by_link.size(), control_clients);
        !refusal.empty()) {
        throw ConfigError(config_.path + ": " + refusal);
    }
    for (auto& [key, members] : by_link) {
        auto worker = std::make_unique<LinkWorker>(link_settings.at(key), members);
        // The only place that fills by_id_, so a data id found there belongs to a polled device; a
        // device left out above is answered as unknown.
        for (ManagedDevice* d : members) by_id_[d->config.data_id] = {d, worker.get()};
        workers_.push_back(std::move(worker));
    }
}

// Call it after set_up, which makes the workers. A worker's callbacks are all set before that
// worker is started, and the loops run only once each worker has been given one.
void Controller::start(std::uint64_t cycles) {
    for (auto& w : workers_) {
        // before_first_poll is copied here, so setting it after start has no effect. The history
        // is handed back first, so that the extra step sees the device as restored.
        w->before_first_poll = [this, extra = before_first_poll](ManagedDevice& d) {
            if (history_) restore_from_history(d);
            if (extra) extra(d);
        };
        w->snapshots_to_events = events_.takes_every_event();
        w->shows_view = shows_view;
        w->on_frames = [this](ManagedDevice& d, const FrameTrace& t, const ExchangeResult& r) {
            events_.write(d.config.data_id, "frames", frame_trace_fields(t, r));
        };
        w->on_trace_ended = [this](ManagedDevice& d) {
            events_.write(d.config.data_id, "trace_ended", trace_ended_fields(d.trace.bound()));
        };
        // The data ids on this link, gathered once and copied into the callback, so that a link
        // event can name the devices it touches.
        std::vector<std::uint32_t> ids;
        for (const auto& [id, at] : by_id_) {
            if (at.second == w.get()) ids.push_back(id);
        }
        w->on_link_state = [this, link = w->link().settings().describe(), ids](
                               bool up, const std::string& error) {
            events_.write_controller("link", link_state_fields(link, ids, up, error));
        };
        w->on_control = [this](ManagedDevice& d, int code,
                               const std::vector<unsigned char>& payload, const ControlReply& reply,
                               bool wrote) {
            // What the operator or the northbound side changed; a request
            // that only reads (a snapshot, `ctl status`'s look at the last
            // write) changes nothing and is no event.
            if (!wrote && !control_code_form(d.profile.get(), code).write) return;
            events_.write(d.config.data_id, "control", control_event_fields(code, payload, reply));
        };
        w->on_finished = [this] {
            // Taken so that the notice cannot fall between wait_finished's look at finished() and
            // its going to sleep, where it would be lost.
            std::lock_guard<std::mutex> lock(finished_mutex_);
            finished_cv_.notify_all();
        };
        w->start(cycles, loops_.loop_for(w->link().settings()));
    }
    loops_.start();
}

// On the device's link thread, before its first poll: the device answers
// from its last stored record at once instead of only after its first cycle.
// A device takes a record's bytes as they stand, so a record is handed back
// only to a device of the type that stored it, as the history notes with
// the records. Rows stored before it noted types say nothing, and then the
// device's own check of the record is all.
void Controller::restore_from_history(ManagedDevice& d) {
    const std::uint32_t id = d.config.data_id;
    const auto warn = [&](const std::string& message) {
        std::cerr << "devhost: history " + history_->path() + ": data id " + std::to_string(id) +
                         ": " + message + "\n";
    };
    std::optional<StoredRecord> stored;
    std::optional<std::string> stored_type;
    // One try for both reads: if only the type cannot be read, the record is not used either,
    // since its type could not be compared.
    try {
        stored = history_->latest(id);
        stored_type = history_->device_type(id);
    } catch (const HistoryError& e) {
        warn(std::string("cannot read the last stored record, the device starts empty: ") +
             e.what());
        return;
    }
    // Nothing stored yet is normal for a new device and gives no warning.
    if (!stored) return;
    if (stored_type && *stored_type != d.config.type) {
        warn("the last stored record (" + stored->time + ") is a \"" + *stored_type +
             "\" device's; a \"" + d.config.type + "\" device is not handed it");
        return;
    }
    // Whatever the device does with it, the record is no new measurement.
    struct Restoring {
        LiveHost& host;
        // In a destructor, so that the restoring also ends when LoadFromCache throws.
        ~Restoring() { host.restore_ended(); }
    } restoring{*d.host};
    d.host->restore_begins(stored->bytes, stored->instant);
    // Only 1 means the device took the record. A refusal is just a warning, and the device goes on
    // to its first poll.
    if (d.device->LoadFromCache(stored->bytes.data(), static_cast<int>(stored->bytes.size())) !=
        1) {
        std::ostringstream m;
        m << "the device refused its last stored record (" << stored->time << ", "
          << stored->bytes.size() << " bytes of kind " << stored->kind << ")";
        warn(m.str());
    }
}

void Controller::show_snapshots() {
    for (auto& w : workers_) w->show_snapshots();
}

void Controller::want_snapshots() const {
    constexpr auto kWanted = std::chrono::seconds(5);
    // Kept as a bare tick count because readers and workers may touch it from different threads. A
    // call at second 100 holds until second 105, and one at 103 extends that to 108.
    snapshots_wanted_until_ =
        (std::chrono::steady_clock::now() + kWanted).time_since_epoch().count();
}

bool Controller::snapshots_wanted() const {
    return std::chrono::steady_clock::now().time_since_epoch().count() <
           snapshots_wanted_until_.load();
}

// Only asks, and returns without waiting for the links; wait() does that.
void Controller::request_stop() {
    for (auto& w : workers_) w->request_stop();
}

// Joined first, flushed last: once the workers have ended no cycle adds records, so the flush
// covers them all. Without request_stop this lasts until the links finish by themselves.
void Controller::wait() {
    for (auto& w : workers_) w->join();
    loops_.stop();
    if (history_writer_) history_writer_->flush();
}

bool Controller::wait_finished(std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> lock(finished_mutex_);
    // Each link that ends wakes this up, but finished() is true only after the last one. At the
    // limit the result is whatever finished() says then.
    return finished_cv_.wait_for(lock, limit, [this] { return finished(); });
}

bool Controller::links_tried() const {
    for (const auto& w : workers_) {
        // A link that has ended counts as tried, or a start waiting for it would never see true.
        if (!w->tried() && !w->finished()) return false;
    }
    return true;
}

std::vector<std::string> Controller::links_down() const {
    std::vector<std::string> down;
    for (const auto& w : workers_) {
        // The link's errors name it ("cannot open link 10.0.0.5:502: ...").
        std::string error = w->down_error();
        if (!error.empty()) down.push_back(std::move(error));
    }
    return down;
}

bool Controller::links_alive(std::chrono::steady_clock::duration limit) const {
    const auto now = std::chrono::steady_clock::now();
    for (const auto& w : workers_) {
        // A silence of exactly `limit` still counts as alive. A beat newer than `now` gives a
        // negative difference and passes.
        if (!w->finished() && now - w->last_beat() > limit) return false;
    }
    return true;
}

// With no workers at all this is true, so a controller without polled devices counts as finished
// from the beginning.
bool Controller::finished() const {
    for (const auto& w : workers_) {
        if (!w->finished()) return false;
    }
    return true;
}

// `bound` matters only when switching on.
bool Controller::set_traced(std::uint32_t data_id, bool on, std::chrono::seconds bound) {
    const auto it = by_id_.find(data_id);
    if (it == by_id_.end()) return false;
    TraceSwitch& trace = it->second.first->trace;
    if (on) {
        trace.start(std::chrono::steady_clock::now(), bound);
    } else {
        trace.stop();
    }
    return true;
}

std::future<ExchangeResult> Controller::registers(std::uint32_t data_id,
                                                  const RegisterOperation& op) {
    // Shared, because a promise can only be moved and the callback holding it may need to be
    // copied.
    auto promise = std::make_shared<std::promise<ExchangeResult>>();
    auto future = promise->get_future();
    const auto it = by_id_.find(data_id);
    if (it == by_id_.end()) {
        ExchangeResult none;
        none.error = "no polled device has data id " + std::to_string(data_id);
        promise->set_value(none);
        return future;
    }
    ManagedDevice* d = it->second.first;
    // `op` is copied into the callback, as the caller's reference may be gone when the link's turn
    // comes. A null `done` means the operation was not carried out because the link is stopping.
    it->second.second->between_exchanges(d, op, [this, d, op, promise](const ExchangeResult* done) {
        ExchangeResult r;
        if (done == nullptr) {
            r.error = "the controller is stopping";
        } else {
            r = *done;
            // Written before the promise is fulfilled, so that a caller holding the result knows
            // its event has already been handed to the log.
            events_.write(d->config.data_id, "operator", operator_event_fields(op, r));
        }
        promise->set_value(std::move(r));
    });
    return future;
}

std::future<ControlReply> Controller::control(std::uint32_t data_id, int code,
                                              std::vector<unsigned char> payload, int out_len,
                                              std::optional<int> outcome_code) {
    // Gives a future that is ready at once; the result outlives the local promise.
    const auto refused = [](std::string why) {
        std::promise<ControlReply> p;
        ControlReply r;
        r.result = -1;
        r.error = std::move(why);
        p.set_value(r);
        return p.get_future();
    };
    const auto it = by_id_.find(data_id);
    if (it == by_id_.end())
        return refused("no polled device has data id " + std::to_string(data_id));
    const DeviceProfile* profile = it->second.first->profile.get();
    // The payload's size is read here, before the payload is moved to the worker below.
    if (std::string why = control_refusal(profile, code, payload.size()); !why.empty()) {
        return refused("data id " + std::to_string(data_id) + ": " + why);
    }
    return it->second.second->control(it->second.first, code, std::move(payload), out_len,
                                      outcome_code);
}

}  // namespace devhost
