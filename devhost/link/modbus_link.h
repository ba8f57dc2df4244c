// One Modbus link (a serial line or a TCP gateway) and its exchanges. A link
// that breaks is closed and opened again before the next exchange.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "devhost/link/exchange_outcome.h"
#include "devhost/link/exchange_times.h"
#include "devhost/link/link_settings.h"
#include "devhost/link/reply_frame.h"
#include "devhost/link/rtu_tcp_transport.h"

struct _modbus;

namespace devhost {

struct ExchangeResult {
    bool ok = false;
    ExchangeOutcome outcome = ExchangeOutcome::LinkDown;
    std::string error;                 // why it failed, for on_error and the operator
    int exception = 0;                 // the meter refused with this exception code
    std::vector<std::uint16_t> words;  // reply words as process_payload expects them
};

// The frames of one exchange as they crossed the wire, for a frame trace:
// the request and every frame that came back for it (a stale one too).
struct FrameTrace {
    struct Frame {
        std::chrono::system_clock::time_point at;
        std::vector<std::uint8_t> bytes;
    };
    Frame request;
    std::vector<Frame> replies;
};
using FrameTracer = std::function<void(const FrameTrace&, const ExchangeResult&)>;

class ModbusLink {
public:
    explicit ModbusLink(LinkSettings settings);
    ~ModbusLink();
    ModbusLink(const ModbusLink&) = delete;
    ModbusLink& operator=(const ModbusLink&) = delete;

    // Function 03: the registers read.
    ExchangeResult read_registers(int slave, int start, int count);
    // Function 04: the input registers read.
    ExchangeResult read_input_registers(int slave, int start, int count);
    // Function 06: word 0 is the value the meter echoed.
    ExchangeResult write_register(int slave, int address, int value);
    // Function 16: words 16 and the count the meter echoed.
    ExchangeResult write_registers(int slave, int start, const std::vector<std::uint16_t>& values);

    const LinkSettings& settings() const { return settings_; }
    bool is_open() const { return ctx_ != nullptr || (rtu_tcp_ && rtu_tcp_->is_open()); }
    int reopen_count() const { return reopens_; }
    // Every exchange from now on is handed to `tracer` once it is over;
    // an empty one traces nothing.
    void trace_to(FrameTracer tracer) { tracer_ = std::move(tracer); }
    // Every exchange, answered or not, from its request to its end.
    const ExchangeTimes& exchange_times() const { return times_; }

private:
    bool open(std::string& error);
    void close();
    void before_exchange();
    // The meter's answer to `pdu` (its PDU); empty, with `r` saying why,
    // when there is none.
    std::vector<std::uint8_t> exchange(int slave, const std::vector<std::uint8_t>& pdu,
                                       const std::string& what, ExchangeResult& r);
    std::vector<std::uint8_t> exchange_untraced(int slave, const std::vector<std::uint8_t>& pdu,
                                                const std::string& what, ExchangeResult& r);
    ExchangeResult read(int function, int slave, int start, int count);
    // One frame as modbus_receive_confirmation returns it, by the current
    // deadline; -1 with errno set when none came.
    int receive_frame(std::uint8_t* frame);
    void flush_input();
    void traced(const std::uint8_t* frame, int length, FrameTrace::Frame* into);
    bool send(const SentRequest& sent);
    // The reply to `sent`, past any stale ones; false with errno set when
    // none came in time.
    bool receive(const SentRequest& sent, ReplyVerdict& verdict);
    void discard_late_reply();
    bool wait_no_later_than(std::chrono::steady_clock::time_point deadline);
    void restore_timeout();
    ExchangeResult failed(const std::string& what);
    ExchangeResult refused(const std::string& what, int code);
    ExchangeResult bad_frame(const std::string& what, const std::string& problem);
    void recover(ExchangeOutcome outcome);
    ExchangeResult write(int slave, const std::vector<std::uint8_t>& pdu, const std::string& what);

    LinkSettings settings_;
    _modbus* ctx_ = nullptr;
    std::unique_ptr<RtuTcpTransport> rtu_tcp_;  // for an RTU-over-TCP link, in ctx_'s place
    std::chrono::steady_clock::time_point receive_deadline_{};
    FrameTracer tracer_;
    FrameTrace trace_;
    std::uint16_t transaction_ = 0;
    int consecutive_timeouts_ = 0;
    int reopens_ = 0;
    bool opened_once_ = false;
    std::chrono::steady_clock::time_point next_open_attempt_{};
    std::chrono::steady_clock::time_point last_exchange_end_{};
    ExchangeTimes times_;
};

}  // namespace devhost
