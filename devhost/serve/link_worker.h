// One link's polling, as a coroutine on an event loop: network links share
// a loop's thread, a serial line has one of its own. The devices on a link
// take turns, one exchange at a time, each at its own interval; control
// requests are served between exchanges, as the devices rely on.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "devhost/link/event_loop.h"
#include "devhost/link/modbus_link.h"
#include "devhost/serve/link_wakeup.h"
#include "devhost/serve/managed_device.h"
#include "devhost/serve/register_access.h"

namespace devhost {

// How long after a poll the next one comes: the device's interval, stretched
// (doubling, up to 30 s) once it has failed three times in a row.
std::chrono::milliseconds poll_interval(std::chrono::milliseconds base, int failures_in_a_row);

struct ControlReply {
    int result = 0;
    int out_used = 0;
    std::vector<unsigned char> reply;  // the first out_used bytes, as far as they fit
    std::string error;                 // an exception the device raised
    std::string device_type;
    std::shared_ptr<const DeviceProfile> profile;  // how the reply reads (control_codes.h)
    // The exchange the request led to (a write), when it failed.
    std::optional<ExchangeResult> failed_exchange;
    // The device's answer to the outcome code, asked right after the
    // request's exchanges, when the request named one.
    std::optional<std::int32_t> write_outcome;
};

class LinkWorker {
public:
    LinkWorker(LinkSettings settings, std::vector<ManagedDevice*> devices);
    ~LinkWorker();
    LinkWorker(const LinkWorker&) = delete;
    LinkWorker& operator=(const LinkWorker&) = delete;

    // `cycles` > 0: stop once every device on the link has completed that
    // many. The link is polled on `loop`'s thread, which must outlive it.
    void start(std::uint64_t cycles, EventLoop& loop);
    void request_stop();
    // Returns once the link has stopped (at once when it never started).
    void join();
    bool finished() const { return finished_; }
    // Once the link's first poll has ended: the link opened (or could not
    // be) and its first exchange was answered or not. A line of silent
    // meters is tried after one timeout, not after one for each meter.
    bool tried() const { return tried_; }
    // Why the link cannot be used, while it cannot; empty while it carries
    // exchanges (a meter that does not answer is no fault of the link's).
    std::string down_error() const;
    // When the link last went round its loop; it does at least
    // once a second, unless an exchange holds it for up to its timeout
    // (twice that on a serial line, where a late reply is waited out).
    std::chrono::steady_clock::time_point last_beat() const {
        return std::chrono::steady_clock::time_point(
            std::chrono::steady_clock::duration(beat_.load()));
    }

    // `outcome_code`: a code the device answers with its write's outcome
    // (four bytes, signed), asked on the link's thread once the request's
    // exchanges are done, so that no other request comes between.
    std::future<ControlReply> control(ManagedDevice* device, int code,
                                      std::vector<unsigned char> payload, int out_len,
                                      std::optional<int> outcome_code = std::nullopt);

    // Carries out `op` between two exchanges, as a host's own operation on
    // the device's link, without the device, and hands `done` its result on
    // the link's thread; null when the link has stopped or stops first.
    void between_exchanges(ManagedDevice* device, RegisterOperation op,
                           std::function<void(const ExchangeResult*)> done);

    // Runs on the link's thread before a device's first poll (the cache load).
    std::function<void(ManagedDevice&)> before_first_poll;
    // Each completed cycle's snapshot goes to the event log (a file or a
    // listener takes the events).
    bool snapshots_to_events = false;
    // A live view shows the devices: a record a device got back before its
    // first poll is shown at once, without waiting for that poll's
    // exchanges, and once the link has stopped each device's last cycle.
    bool shows_view = false;
    // The view asks for a snapshot of each device that completed a cycle
    // since its last one; the link's thread takes them between two
    // exchanges, as it serves control requests.
    void show_snapshots();
    // Called on the link's thread once it has stopped.
    std::function<void()> on_finished;
    // Each exchange of a device whose trace is on, on the link's thread.
    std::function<void(ManagedDevice&, const FrameTrace&, const ExchangeResult&)> on_frames;
    // A device's trace ended by itself, its bound passed; on the link's thread.
    std::function<void(ManagedDevice&)> on_trace_ended;
    // The link went down, with why, or came up again (true); on the link's
    // thread, once per change.
    std::function<void(bool up, const std::string& error)> on_link_state;
    // A control request served, on the link's thread; `wrote`: the device
    // wrote to the meter for it.
    std::function<void(ManagedDevice&, int code, const std::vector<unsigned char>& payload,
                       const ControlReply&, bool wrote)>
        on_control;

    const ModbusLink& link() const { return link_; }

private:
    struct Control {
        ManagedDevice* device = nullptr;
        int code = 0;
        std::vector<unsigned char> payload;
        int out_len = 0;
        std::optional<int> outcome_code;
        std::promise<ControlReply> reply;
        // A host's own operation, in place of a code.
        std::optional<RegisterOperation> registers;
        std::function<void(const ExchangeResult*)> registers_done;
    };

    Task<void> run();
    void finish();
    Task<void> poll(ManagedDevice& d);
    // False when an exchange failed; `failure` then holds it.
    Task<bool> serve_requests(ManagedDevice& d, ExchangeResult* failure = nullptr);
    Task<void> serve_controls();
    void after_call(ManagedDevice& d, std::uint64_t records_before);
    void trace_for(ManagedDevice& d);
    // The device's snapshot text (its profile's snapshot code) in
    // snapshot_buffer_; nullopt when it gave none or has no such code.
    std::optional<std::size_t> fetch_snapshot(ManagedDevice& d);
    void write_snapshot(ManagedDevice& d, bool restored = false);
    void show_snapshot(ManagedDevice& d);
    bool all_done() const;
    void note_link(const ExchangeResult& r);

    ModbusLink link_;
    std::vector<ManagedDevice*> devices_;
    std::uint64_t cycles_target_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<bool> finished_{false};
    std::atomic<bool> tried_{false};
    std::optional<bool> link_up_;  // the link's thread only; unknown before an exchange
    bool wrote_ = false;           // the link's thread only: a write went out since cleared
    mutable std::mutex down_mutex_;
    std::string down_error_;  // under down_mutex_
    std::atomic<bool> show_wanted_{false};
    std::atomic<std::chrono::steady_clock::rep> beat_{0};
    std::mutex mutex_;  // controls_, finished_, started_ and stopped_
    std::condition_variable finished_cv_;
    bool started_ = false;
    bool stopped_ = false;  // all of the link's work done, its last reply given
    LinkWakeup wakeup_;
    std::deque<Control> controls_;
    std::unique_ptr<char[]> snapshot_buffer_;
};

}  // namespace devhost
