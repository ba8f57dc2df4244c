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
#include "devhost/link/link_answers.h"
#include "devhost/link/link_settings.h"
#include "devhost/link/reply_frame.h"
#include "devhost/link/task.h"
#include "devhost/link/tcp_transport.h"

struct _modbus;

namespace devhost {

struct ExchangeResult {
    bool ok = false;
    ExchangeOutcome outcome = ExchangeOutcome::LinkDown;
    std::string error;                 // why it failed, for on_error and the operator
    int exception = 0;                 // the meter refused with this exception code
    int open_errno = 0;                // why the serial line could not be opened, else 0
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

// What an exchange was, named only when it has to be told: an error's
// text is made on failure, not for every exchange.
struct ExchangeKind {
    int function = 3;
    int start = 0;
    int count = 0;
};
std::string exchange_text(const ExchangeKind& kind);

// Every exchange is a coroutine on the calling thread's event loop: over TCP
// it waits there for its reply, so that one thread serves many links; on a
// serial line libmodbus waits, and the line has a thread of its own.
class ModbusLink {
public:
    explicit ModbusLink(LinkSettings settings);
    ~ModbusLink();
    ModbusLink(const ModbusLink&) = delete;
    ModbusLink& operator=(const ModbusLink&) = delete;

    // Function 03: the registers read.
    Task<ExchangeResult> read_registers(int slave, int start, int count);
    // Function 04: the input registers read.
    Task<ExchangeResult> read_input_registers(int slave, int start, int count);
    // Function 06: word 0 is the value the meter echoed.
    Task<ExchangeResult> write_register(int slave, int address, int value);
    // Function 16: words 16 and the count the meter echoed.
    Task<ExchangeResult> write_registers(int slave, int start, std::vector<std::uint16_t> values);

    const LinkSettings& settings() const { return settings_; }
    bool is_open() const { return ctx_ != nullptr || (tcp_ && tcp_->is_open()); }
    int reopen_count() const { return reopens_; }
    // Every exchange from now on is handed to `tracer` once it is over;
    // an empty one traces nothing.
    void trace_to(FrameTracer tracer) { tracer_ = std::move(tracer); }
    // Every exchange, answered or not, from its request to its end.
    const ExchangeTimes& exchange_times() const { return times_; }
    // Whether the meters on the link answer its exchanges.
    const LinkAnswers& answers() const { return answers_; }

private:
    Task<bool> open(std::string& error);
    void close();
    Task<void> before_exchange();
    // The meter's answer to `pdu` (its PDU); empty, with `r` saying why,
    // when there is none.
    Task<std::vector<std::uint8_t>> exchange(int slave, std::vector<std::uint8_t> pdu,
                                             ExchangeKind kind, ExchangeResult& r);
    Task<std::vector<std::uint8_t>> exchange_untraced(int slave, std::vector<std::uint8_t> pdu,
                                                      ExchangeKind kind, ExchangeResult& r);
    Task<ExchangeResult> read(int function, int slave, int start, int count);
    // One frame as modbus_receive_confirmation returns it, by the current
    // deadline; -1 with errno set when none came.
    Task<int> receive_frame(std::uint8_t* frame);
    void flush_input();
    void traced(const std::uint8_t* frame, int length, FrameTrace::Frame* into);
    Task<bool> send(const SentRequest& sent);
    // The reply to `sent`, past any stale ones and other units' frames;
    // false with errno set when none came in time, but true with the
    // OtherUnit verdict when only another unit answered.
    Task<bool> receive(const SentRequest& sent, ReplyVerdict& verdict);
    Task<void> discard_late_reply();
    bool wait_no_later_than(std::chrono::steady_clock::time_point deadline);
    void restore_timeout();
    Task<ExchangeResult> failed(const ExchangeKind& kind);
    Task<ExchangeResult> refused(const ExchangeKind& kind, int code);
    Task<ExchangeResult> bad_frame(const ExchangeKind& kind, std::string problem);
    Task<void> recover(ExchangeOutcome outcome);
    Task<ExchangeResult> write(int slave, std::vector<std::uint8_t> pdu, ExchangeKind kind);

    LinkSettings settings_;
    _modbus* ctx_ = nullptr;             // a serial line's
    std::unique_ptr<TcpTransport> tcp_;  // a TCP link's, in ctx_'s place
    std::chrono::steady_clock::time_point receive_deadline_{};
    FrameTracer tracer_;
    FrameTrace trace_;
    std::uint16_t transaction_ = 0;
    int consecutive_timeouts_ = 0;
    int reopens_ = 0;
    bool opened_once_ = false;
    std::chrono::steady_clock::time_point next_open_attempt_{};
    int open_errno_ = 0;  // why the last attempt to open the serial line failed
    std::chrono::steady_clock::time_point last_exchange_end_{};
    ExchangeTimes times_;
    LinkAnswers answers_;
};

}  // namespace devhost
