// One Modbus link (a serial line or a TCP gateway) and its exchanges. A link
// that breaks is closed and opened again before the next exchange.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "devhost/link/exchange_outcome.h"
#include "devhost/link/exchange_times.h"
#include "devhost/link/link_settings.h"
#include "devhost/link/reply_frame.h"

struct _modbus;

namespace devhost {

struct ExchangeResult {
    bool ok = false;
    ExchangeOutcome outcome = ExchangeOutcome::LinkDown;
    std::string error;                 // why it failed, for on_error and the operator
    int exception = 0;                 // the meter refused with this exception code
    std::vector<std::uint16_t> words;  // reply words as process_payload expects them
};

class ModbusLink {
public:
    explicit ModbusLink(LinkSettings settings);
    ~ModbusLink();
    ModbusLink(const ModbusLink&) = delete;
    ModbusLink& operator=(const ModbusLink&) = delete;

    // Function 03: the registers read.
    ExchangeResult read_registers(int slave, int start, int count);
    // Function 06: word 0 is the value the meter echoed.
    ExchangeResult write_register(int slave, int address, int value);
    // Function 16: words 16 and the count the meter echoed.
    ExchangeResult write_registers(int slave, int start, const std::vector<std::uint16_t>& values);

    const LinkSettings& settings() const { return settings_; }
    bool is_open() const { return ctx_ != nullptr; }
    int reopen_count() const { return reopens_; }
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
    std::uint16_t transaction_ = 0;
    int consecutive_timeouts_ = 0;
    int reopens_ = 0;
    bool opened_once_ = false;
    std::chrono::steady_clock::time_point next_open_attempt_{};
    std::chrono::steady_clock::time_point last_exchange_end_{};
    ExchangeTimes times_;
};

}  // namespace devhost
