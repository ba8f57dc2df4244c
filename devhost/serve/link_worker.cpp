#include "devhost/serve/link_worker.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <iostream>

#include <json/reader.h>

#include "devhost/format/backoff.h"
#include "devhost/events/snapshot_text.h"
#include "devhost/profile/control_codes.h"

namespace devhost {

namespace {

// A meter that keeps failing is asked less often, up to this far apart, so
// that it does not hold up the others on its bus.
constexpr std::chrono::milliseconds kLongestBackoff{30000};
constexpr int kFailuresBeforeBackoff = 3;
// Enough for any snapshot a device hands out.
constexpr int kSnapshotBuffer = 64 * 1024;

std::chrono::milliseconds next_interval(const ManagedDevice& d) {
    return poll_interval(std::chrono::milliseconds(d.config.interval_ms), d.failures_in_a_row);
}

}  // namespace

// The count of failures is the device's own (its health shows it), so the
// wait is worked out from it rather than kept beside it.
std::chrono::milliseconds poll_interval(std::chrono::milliseconds base, int failures_in_a_row) {
    if (failures_in_a_row < kFailuresBeforeBackoff) return base;
    // A meter polled back to back still waits when it keeps failing.
    const auto floor = std::max(base, std::chrono::milliseconds(100));
    return Backoff(floor, std::max(base, kLongestBackoff))
        .after(failures_in_a_row - kFailuresBeforeBackoff + 1);
}

// The snapshot's buffer is the link's own and left uninitialised: one of
// 64 KiB made and zeroed for every snapshot had each of glibc's arenas keep
// as many of them resident as its threads ever held at once, 8 to 10 MB
// with 200 links (a snapshot writes a few KiB of it).
LinkWorker::LinkWorker(LinkSettings settings, std::vector<ManagedDevice*> devices)
    : link_(std::move(settings)),
      devices_(std::move(devices)),
      snapshot_buffer_(new char[kSnapshotBuffer]) {}

LinkWorker::~LinkWorker() {
    request_stop();
    join();
}

void LinkWorker::start(std::uint64_t cycles, EventLoop& loop) {
    cycles_target_ = cycles;
    wakeup_.attach(loop);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        started_ = true;
    }
    loop.spawn(run());
}

void LinkWorker::request_stop() {
    stop_ = true;
    wakeup_.notify();
}

void LinkWorker::join() {
    std::unique_lock<std::mutex> lock(mutex_);
    finished_cv_.wait(lock, [this] { return !started_ || stopped_; });
}

std::future<ControlReply> LinkWorker::control(ManagedDevice* device, int code,
                                              std::vector<unsigned char> payload, int out_len,
                                              std::optional<int> outcome_code) {
    Control c;
    c.device = device;
    c.code = code;
    c.payload = std::move(payload);
    c.out_len = out_len;
    c.outcome_code = outcome_code;
    auto future = c.reply.get_future();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (finished_) {
            ControlReply r;
            r.device_type = device->config.type;
            r.result = -1;
            r.error = "the device's link has stopped";
            c.reply.set_value(r);
            return future;
        }
        controls_.push_back(std::move(c));
    }
    wakeup_.notify();
    return future;
}

void LinkWorker::between_exchanges(ManagedDevice* device, RegisterOperation op,
                                   std::function<void(const ExchangeResult*)> done) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!finished_) {
            Control c;
            c.device = device;
            c.registers = std::move(op);
            c.registers_done = std::move(done);
            controls_.push_back(std::move(c));
            done = nullptr;
        }
    }
    if (done) {
        done(nullptr);
    } else {
        wakeup_.notify();
    }
}

void LinkWorker::trace_for(ManagedDevice& d) {
    bool ended = false;
    const bool on = d.trace.still_on(std::chrono::steady_clock::now(), ended);
    if (ended && on_trace_ended) on_trace_ended(d);
    if (on && on_frames) {
        link_.trace_to(
            [this, &d](const FrameTrace& t, const ExchangeResult& r) { on_frames(d, t, r); });
    } else {
        link_.trace_to(nullptr);
    }
}

bool LinkWorker::all_done() const {
    if (cycles_target_ == 0) return false;
    return std::all_of(devices_.begin(), devices_.end(),
                       [&](const ManagedDevice* d) { return d->host->cycles() >= cycles_target_; });
}

void LinkWorker::show_snapshots() {
    show_wanted_ = true;
    wakeup_.notify();
}

Task<void> LinkWorker::run() {
    const auto now = std::chrono::steady_clock::now();
    for (ManagedDevice* d : devices_) d->next_poll = now;
    while (!stop_ && !all_done()) {
        beat_ = std::chrono::steady_clock::now().time_since_epoch().count();
        co_await serve_controls();
        if (show_wanted_.exchange(false)) {
            for (ManagedDevice* d : devices_) {
                if (d->host->records() != d->shown_records) show_snapshot(*d);
            }
        }
        auto next = std::min_element(devices_.begin(), devices_.end(),
                                     [](const ManagedDevice* a, const ManagedDevice* b) {
                                         return a->next_poll < b->next_poll;
                                     });
        if (next == devices_.end()) break;
        ManagedDevice& d = **next;
        const auto at = std::chrono::steady_clock::now();
        if (at < d.next_poll) {
            // In slices of a second, so that the heartbeat tells a thread
            // that waits from one that hangs.
            co_await wakeup_.wait_until(std::min(d.next_poll, at + std::chrono::seconds(1)));
            continue;
        }
        co_await poll(d);
        tried_ = true;
        // Keep the rhythm; a late cycle does not make the next one early.
        d.next_poll = std::max(d.next_poll + next_interval(d), std::chrono::steady_clock::now());
        if (d.failures_in_a_row >= kFailuresBeforeBackoff) {
            d.next_poll = std::chrono::steady_clock::now() + next_interval(d);
        }
    }
    // The view's last frame must show the last cycle, however soon after
    // the snapshot before it that came.
    for (ManagedDevice* d : devices_) {
        if (shows_view && d->host->records() != d->shown_records) show_snapshot(*d);
    }
    finish();
}

void LinkWorker::finish() {
    std::deque<Control> left;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        finished_ = true;
        left.swap(controls_);
    }
    for (auto& c : left) {
        if (c.registers) {
            c.registers_done(nullptr);
            continue;
        }
        ControlReply r;
        r.device_type = c.device->config.type;
        r.result = -1;
        r.error = "the controller is stopping";
        c.reply.set_value(r);
    }
    if (on_finished) on_finished();
    std::lock_guard<std::mutex> lock(mutex_);
    stopped_ = true;
    finished_cv_.notify_all();
}

Task<void> LinkWorker::poll(ManagedDevice& d) {
    if (!d.started) {
        d.started = true;
        if (before_first_poll) {
            const std::uint64_t before = d.host->records();
            try {
                before_first_poll(d);
            } catch (const std::exception& e) {
                d.host->exchange_failed(ExchangeOutcome::Device,
                                        std::string("cache load failed: ") + e.what());
            }
            // A record handed back is shown now rather than after the first
            // exchange, which may take a timeout; its snapshot event says
            // it is the stored record's.
            if (d.host->records() != before) {
                if (snapshots_to_events) write_snapshot(d, true);
                if (shows_view) show_snapshot(d);
            }
        }
    }
    const std::uint64_t before = d.host->records();
    try {
        d.modbus->RefreshStatus();
        const bool answered = co_await serve_requests(d);
        d.failures_in_a_row = answered ? 0 : d.failures_in_a_row + 1;
    } catch (const std::exception& e) {
        d.host->exchange_failed(ExchangeOutcome::Device,
                                std::string("the device raised: ") + e.what());
        d.failures_in_a_row = 0;
    }
    after_call(d, before);
    d.host->poll_ended(d.host->records() != before);
}

Task<bool> LinkWorker::serve_requests(ManagedDevice& d, ExchangeResult* failure) {
    const int slave = d.host->link()->slave;
    trace_for(d);
    while (auto request = d.host->take_request()) {
        ExchangeResult r;
        switch (request->kind) {
            case Request::Kind::Read:
                if (request->count < 1 || request->count > SPModbus::kMaxRegisters) {
                    r.error = "the device asked for " + std::to_string(request->count) +
                              " registers; one read returns 1 to 125";
                } else {
                    r = co_await link_.read_registers(slave, request->start, request->count);
                }
                break;
            case Request::Kind::WriteOne:
                r = co_await link_.write_register(slave, request->start, request->value);
                break;
            case Request::Kind::WriteMany:
                r = co_await link_.write_registers(slave, request->start, request->values);
                break;
        }
        note_link(r);
        if (request->kind != Request::Kind::Read) wrote_ = true;
        if (!r.ok) {
            d.host->exchange_failed(r.outcome, r.error,
                                    hint_kind(r.outcome, r.exception, r.open_errno));
            d.modbus->on_error();
            if (failure != nullptr) *failure = std::move(r);
            co_return false;
        }
        std::fill(std::begin(d.modbus->rx_registers_), std::end(d.modbus->rx_registers_), 0);
        std::copy_n(r.words.begin(), std::min<std::size_t>(r.words.size(), SPModbus::kMaxRegisters),
                    d.modbus->rx_registers_);
        d.modbus->process_payload(d.modbus->current_tab_, static_cast<unsigned>(r.words.size()));
    }
    co_return true;
}

Task<void> LinkWorker::serve_controls() {
    for (;;) {
        // Looked at between every two cycles: an empty queue costs no
        // promise made and dropped.
        std::unique_lock<std::mutex> lock(mutex_);
        if (controls_.empty()) co_return;
        Control c = std::move(controls_.front());
        controls_.pop_front();
        lock.unlock();
        if (c.registers) {
            trace_for(*c.device);
            const ExchangeResult r =
                co_await access_registers(link_, c.device->host->link()->slave, *c.registers);
            note_link(r);
            c.registers_done(&r);
            continue;
        }
        ControlReply r;
        ManagedDevice& d = *c.device;
        r.device_type = d.config.type;
        r.profile = d.profile;
        const std::uint64_t before = d.host->records();
        try {
            r.reply.assign(static_cast<std::size_t>(std::max(c.out_len, 0)), 0);
            int used = 0;
            r.result = d.device->DeviceIoControl(
                c.code, c.payload.empty() ? nullptr : c.payload.data(),
                static_cast<int>(c.payload.size()), r.reply.empty() ? nullptr : r.reply.data(),
                c.out_len, used);
            r.out_used = used;
            r.reply.resize(static_cast<std::size_t>(std::clamp(used, 0, std::max(c.out_len, 0))));
            // A write goes to the meter now, before anything else on the link.
            wrote_ = false;
            ExchangeResult failure;
            if (!co_await serve_requests(d, &failure)) r.failed_exchange = std::move(failure);
            if (c.outcome_code) {
                std::int32_t outcome = 0;
                int outcome_used = 0;
                if (d.device->DeviceIoControl(*c.outcome_code, nullptr, 0, &outcome, sizeof outcome,
                                              outcome_used) == 0 &&
                    outcome_used == sizeof outcome) {
                    r.write_outcome = outcome;
                }
            }
        } catch (const std::exception& e) {
            r.result = -1;
            r.error = e.what();
        }
        after_call(d, before);
        if (on_control) on_control(d, c.code, c.payload, r, wrote_);
        c.reply.set_value(std::move(r));
    }
}

// A meter that does not answer, or answers wrongly, still came over the
// link; only a link that cannot be opened or broke is down. The
// message of a retry ("is down, retrying") is no change, and neither is a
// link that works from the start.
void LinkWorker::note_link(const ExchangeResult& r) {
    const bool up = r.ok || r.outcome != ExchangeOutcome::LinkDown;
    if (link_up_ == up) return;
    const bool first = !link_up_;
    link_up_ = up;
    {
        std::lock_guard<std::mutex> lock(down_mutex_);
        down_error_ = up ? std::string() : r.error;
    }
    if (on_link_state && !(first && up)) on_link_state(up, up ? std::string() : r.error);
}

std::string LinkWorker::down_error() const {
    std::lock_guard<std::mutex> lock(down_mutex_);
    return down_error_;
}

// Only the event log takes a snapshot of every cycle; the view takes its
// own when it draws.
void LinkWorker::after_call(ManagedDevice& d, std::uint64_t records_before) {
    if (snapshots_to_events && d.host->records() != records_before) write_snapshot(d);
}

// Fetched as any host would, through the device's control entry.
std::optional<std::size_t> LinkWorker::fetch_snapshot(ManagedDevice& d) {
    const int code = snapshot_text_code(d.profile.get());
    if (code == 0) return std::nullopt;
    int used = 0;
    try {
        if (d.device->DeviceIoControl(code, nullptr, 0, snapshot_buffer_.get(), kSnapshotBuffer,
                                      used) != 0) {
            return std::nullopt;
        }
    } catch (const std::exception& e) {
        d.host->exchange_failed(ExchangeOutcome::Device,
                                std::string("snapshot request failed: ") + e.what());
        return std::nullopt;
    }
    return static_cast<std::size_t>(std::clamp(used, 0, kSnapshotBuffer));
}

// The plug-in's text goes into the event line as it is, in the form
// devhost writes; a text that is no JSON object is said once and left out.
void LinkWorker::write_snapshot(ManagedDevice& d, bool restored) {
    const auto length = fetch_snapshot(d);
    if (!length) return;
    std::string json;
    std::string error;
    if (snapshot_json_text(snapshot_buffer_.get(), *length, json, error)) {
        d.host->snapshot_written(json, restored);
    } else if (!d.snapshot_refused) {
        d.snapshot_refused = true;
        std::cerr << "devhost: data id " << d.config.data_id << " (" << d.config.type
                  << "): its snapshot (control code " << snapshot_text_code(d.profile.get())
                  << ") cannot be read as a JSON object "
                     "and is left out of the events (said once, not for every cycle): "
                  << error << "\n";
    }
}

void LinkWorker::show_snapshot(ManagedDevice& d) {
    d.shown_records = d.host->records();
    const auto length = fetch_snapshot(d);
    if (!length) return;
    Json::CharReaderBuilder builder;
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value snapshot;
    std::string errors;
    const char* text = snapshot_buffer_.get();
    if (reader->parse(text, text + *length, &snapshot, &errors) && snapshot.isObject()) {
        d.host->snapshot_shown(std::move(snapshot));
    }
}

}  // namespace devhost
