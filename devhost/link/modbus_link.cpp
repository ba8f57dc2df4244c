#include "devhost/link/modbus_link.h"

#include <algorithm>
#include <cerrno>
#include <mutex>

#include <modbus/modbus.h>

#include "devhost/link/two_digits.h"
#include "devhost/link/descriptor_limit.h"
#include "devhost/link/event_loop.h"
#include "rtu/rtu_frame.h"

namespace devhost {

namespace {

// Errors that say the peer answered badly (or not at all), not that the link
// itself is gone.
bool is_reply_error(int err) {
    return err == ETIMEDOUT || err == EMBBADCRC || err == EMBBADDATA || err == EMBBADEXC ||
           err == EMBUNKEXC || err == EMBMDATA || err == EMBBADSLAVE ||
           (err > MODBUS_ENOBASE && err <= EMBXGTAR);
}

// A line that only times out may be a gateway that restarted and left our
// socket half open, or an adapter that came back under the same name.
constexpr int kTimeoutsBeforeReopen = 5;
constexpr auto kReopenBackoff = std::chrono::milliseconds(500);

bool is_exception(int err) { return err > MODBUS_ENOBASE && err <= EMBXGTAR; }

ExchangeOutcome outcome_of(int err) {
    if (err == ETIMEDOUT) return ExchangeOutcome::Timeout;
    if (err == EMBBADCRC) return ExchangeOutcome::BadCrc;
    if (is_exception(err) || err == EMBBADEXC || err == EMBUNKEXC)
        return ExchangeOutcome::Exception;
    if (is_reply_error(err)) return ExchangeOutcome::BadReply;
    return ExchangeOutcome::LinkDown;
}

std::string function_text(int function) { return "function " + two_digits(function); }

// A meter's exception is named with its code too, as the meter's manual
// lists it.
std::string exchange_error_text(const std::string& what, int err) {
    std::string text = what + ": " + modbus_strerror(err);
    if (is_exception(err)) text += " (exception " + two_digits(err - MODBUS_ENOBASE) + ")";
    return text;
}

}  // namespace

std::string exchange_text(const ExchangeKind& kind) {
    const std::string function = " (" + function_text(kind.function) + ")";
    switch (kind.function) {
        case 6:
            return "write of register " + std::to_string(kind.start) + function;
        case 16:
            return "write of " + std::to_string(kind.count) + " registers from " +
                   std::to_string(kind.start) + function;
        default:
            return "read of " + std::to_string(kind.count) + (kind.function == 4 ? " input" : "") +
                   " registers from " + std::to_string(kind.start) + function;
    }
}

ModbusLink::ModbusLink(LinkSettings settings) : settings_(std::move(settings)) {
    if (settings_.kind != LinkSettings::Kind::Serial) {
        tcp_ = std::make_unique<TcpTransport>(
            settings_.host, settings_.tcp_port,
            settings_.kind == LinkSettings::Kind::Tcp ? Framing::Tcp : Framing::Rtu);
    }
}

ModbusLink::~ModbusLink() { close(); }

namespace {

// libmodbus waits on a serial line's descriptor with select(), which cannot
// watch one numbered FD_SETSIZE or more: such a descriptor must never be
// opened for a line. Lines open one at a time here, so that they do not
// push each other past the limit, with room for the rest of the process
// opening its own meanwhile.
std::mutex connect_mutex;
constexpr int kDescriptorRoom = 16;

bool connect_selectable(modbus_t* ctx, std::string& error, int& open_errno) {
    std::lock_guard<std::mutex> lock(connect_mutex);
    if (!next_descriptor_selectable(kDescriptorRoom, error)) return false;
    if (modbus_connect(ctx) == -1) {
        open_errno = errno;
        error = modbus_strerror(open_errno);
        return false;
    }
    if (modbus_get_socket(ctx) >= FD_SETSIZE) {
        error = "its descriptor " + std::to_string(modbus_get_socket(ctx)) +
                " is beyond what the Modbus library's select() can watch";
        modbus_close(ctx);
        return false;
    }
    return true;
}

}  // namespace

Task<bool> ModbusLink::open(std::string& error) {
    if (is_open()) co_return true;
    const auto now = std::chrono::steady_clock::now();
    if (now < next_open_attempt_) {
        error = "link " + settings_.describe() + " is down, retrying";
        co_return false;
    }
    next_open_attempt_ = now + kReopenBackoff;
    open_errno_ = 0;
    if (tcp_) {
        const bool opened =
            co_await tcp_->open(std::chrono::milliseconds(settings_.timeout_ms), error);
        if (!opened) {
            error = "cannot open link " + settings_.describe() + ": " + error;
            co_return false;
        }
        if (opened_once_) ++reopens_;
        opened_once_ = true;
        consecutive_timeouts_ = 0;
        co_return true;
    }
    modbus_t* ctx = modbus_new_rtu(settings_.port.c_str(), settings_.baud, settings_.parity,
                                   settings_.data_bits, settings_.stop_bits);
    if (ctx == nullptr) {
        error = "cannot set up link " + settings_.describe() + ": " + modbus_strerror(errno);
        co_return false;
    }
    const auto timeout_us = static_cast<std::uint32_t>(settings_.timeout_ms) * 1000U;
    modbus_set_response_timeout(ctx, timeout_us / 1000000U, timeout_us % 1000000U);
    if (!connect_selectable(ctx, error, open_errno_)) {
        error = "cannot open link " + settings_.describe() + ": " + error;
        modbus_free(ctx);
        co_return false;
    }
    if (settings_.rs485 && modbus_rtu_set_serial_mode(ctx, MODBUS_RTU_RS485) == -1) {
        error = "cannot put " + settings_.port + " in RS-485 mode: " + modbus_strerror(errno);
        modbus_close(ctx);
        modbus_free(ctx);
        co_return false;
    }
    if (settings_.rts != "none") {
        modbus_rtu_set_rts(ctx, settings_.rts == "up" ? MODBUS_RTU_RTS_UP : MODBUS_RTU_RTS_DOWN);
    }
    if (settings_.rts_delay_us >= 0) modbus_rtu_set_rts_delay(ctx, settings_.rts_delay_us);
    ctx_ = ctx;
    if (opened_once_) ++reopens_;
    opened_once_ = true;
    consecutive_timeouts_ = 0;
    co_return true;
}

void ModbusLink::close() {
    if (tcp_) tcp_->close();
    if (ctx_ == nullptr) return;
    modbus_close(ctx_);
    modbus_free(ctx_);
    ctx_ = nullptr;
}

Task<void> ModbusLink::before_exchange() {
    if (settings_.gap_ms <= 0) co_return;
    const auto ready = last_exchange_end_ + std::chrono::milliseconds(settings_.gap_ms);
    if (ready > std::chrono::steady_clock::now()) {
        co_await EventLoop::current()->sleep_until(ready);
    }
}

Task<std::vector<std::uint8_t>> ModbusLink::exchange(int slave, std::vector<std::uint8_t> pdu,
                                                     ExchangeKind kind, ExchangeResult& r) {
    const bool traced = static_cast<bool>(tracer_);
    if (traced) trace_ = FrameTrace{};
    std::vector<std::uint8_t> answer = co_await exchange_untraced(slave, std::move(pdu), kind, r);
    answers_.record(slave, r.ok || r.outcome == ExchangeOutcome::Exception);
    if (traced) tracer_(trace_, r);
    co_return answer;
}

Task<std::vector<std::uint8_t>> ModbusLink::exchange_untraced(int slave,
                                                              std::vector<std::uint8_t> pdu,
                                                              ExchangeKind kind,
                                                              ExchangeResult& r) {
    if (!co_await open(r.error)) {
        // A retry within the backoff fails for the reason the last attempt did.
        r.open_errno = open_errno_;
        co_return std::vector<std::uint8_t>{};
    }
    co_await before_exchange();
    // Timed on every way out, a timeout as much as an answer.
    struct Timed {
        ExchangeTimes& times;
        int unit;
        std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
        ~Timed() { times.record(unit, std::chrono::steady_clock::now() - start); }
    } timed{times_, slave};
    if (ctx_ != nullptr) modbus_set_slave(ctx_, slave);
    SentRequest sent;
    sent.framing = settings_.kind == LinkSettings::Kind::Tcp ? Framing::Tcp : Framing::Rtu;
    sent.transaction = ++transaction_;
    sent.unit = slave;
    sent.pdu = std::move(pdu);
    ReplyVerdict verdict;
    bool answered = co_await send(sent);
    if (answered) answered = co_await receive(sent, verdict);
    if (!answered) {
        r = co_await failed(kind);
        co_return std::vector<std::uint8_t>{};
    }
    switch (verdict.kind) {
        case ReplyVerdict::Kind::Refused:
            r = co_await refused(kind, verdict.exception);
            co_return std::vector<std::uint8_t>{};
        case ReplyVerdict::Kind::Answer:
            break;
        default:
            r = co_await bad_frame(kind, std::move(verdict.problem));
            co_return std::vector<std::uint8_t>{};
    }
    consecutive_timeouts_ = 0;
    r.ok = true;
    r.outcome = ExchangeOutcome::Ok;
    last_exchange_end_ = std::chrono::steady_clock::now();
    co_return std::move(verdict.pdu);
}

Task<bool> ModbusLink::send(const SentRequest& sent) {
    // Nothing that came before the request can be its answer: a reply later
    // than the listening after a timeout, or one sent twice, would be taken
    // for it on RTU, which carries no transaction id.
    flush_input();
    std::vector<std::uint8_t> frame;
    if (sent.framing == Framing::Rtu) {
        frame.reserve(sent.pdu.size() + 3);  // address, PDU, CRC
        frame.push_back(static_cast<std::uint8_t>(sent.unit));
        frame.insert(frame.end(), sent.pdu.begin(), sent.pdu.end());
        if (ctx_ != nullptr) {
            // libmodbus adds the CRC itself; the trace shows it as it went.
            rtu::Frame shown = frame;
            rtu::append_crc(shown);
            traced(shown.data(), static_cast<int>(shown.size()), &trace_.request);
            co_return modbus_send_raw_request(ctx_, frame.data(), static_cast<int>(frame.size())) !=
                -1;
        }
        rtu::append_crc(frame);
    } else {
        // Each request with a transaction id of its own, which tells its
        // reply from a late one.
        frame = tcp_request_frame(sent);
    }
    traced(frame.data(), static_cast<int>(frame.size()), &trace_.request);
    co_return co_await tcp_->send(frame);
}

Task<bool> ModbusLink::receive(const SentRequest& sent, ReplyVerdict& verdict) {
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(settings_.timeout_ms);
    std::uint8_t frame[MODBUS_TCP_MAX_ADU_LENGTH];
    bool answered = false;
    ReplyVerdict other_unit;
    receive_deadline_ = deadline;
    for (;;) {
        int length = co_await receive_frame(frame);
        if (length == -1) break;
        // A whole RTU frame from another address is read, then reported as
        // none: its address is still there to be named.
        if (length == 0 && sent.framing == Framing::Rtu) length = 1;
        if (tracer_) {
            trace_.replies.emplace_back();
            traced(frame, length, &trace_.replies.back());
        }
        verdict = check_reply(sent, frame, length);
        // A gateway's reply to a request that timed out, or another unit's
        // frame just before this one's reply, is passed over, and the wait
        // for this request's goes on.
        if (verdict.kind == ReplyVerdict::Kind::OtherUnit) other_unit = verdict;
        answered = verdict.kind != ReplyVerdict::Kind::Stale &&
                   verdict.kind != ReplyVerdict::Kind::OtherUnit;
        if (answered || !wait_no_later_than(deadline)) break;
    }
    restore_timeout();
    // Only another unit answered: that, not the silence, is what the
    // operator can act on.
    if (!answered && errno == ETIMEDOUT && other_unit.kind == ReplyVerdict::Kind::OtherUnit) {
        verdict = std::move(other_unit);
        co_return true;
    }
    if (!answered && errno != ETIMEDOUT && verdict.kind == ReplyVerdict::Kind::Stale) {
        errno = ETIMEDOUT;
    }
    co_return answered;
}

// A meter on a line that answers after the timeout would have its reply
// taken for the next request's, which may ask for the same registers and
// go out at once (a poll cycle's reads follow each other): the line is
// listened to for one more timeout, a late frame read out whole, and the
// rest thrown away. What comes later still is dropped before the next
// request goes out, unless it comes after; only that window is left. Over
// TCP the transaction id tells them apart; RTU carried over TCP has none,
// and is waited out as a line is.
Task<void> ModbusLink::discard_late_reply() {
    if (!is_open()) co_return;
    if (settings_.kind != LinkSettings::Kind::Tcp) {
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(settings_.timeout_ms);
        receive_deadline_ = deadline;
        std::uint8_t frame[MODBUS_TCP_MAX_ADU_LENGTH];
        for (;;) {
            const int length = co_await receive_frame(frame);
            // A whole frame, or a quiet line: a garbled one is flushed and
            // the rest of it waited for.
            if (length >= 0 || errno == ETIMEDOUT || errno == EMBBADCRC) break;
            if (errno == ECONNRESET) {
                close();
                co_return;
            }
            flush_input();
            if (!wait_no_later_than(deadline)) break;
        }
        restore_timeout();
    }
    flush_input();
}

Task<int> ModbusLink::receive_frame(std::uint8_t* frame) {
    if (tcp_) co_return co_await tcp_->receive(frame, MODBUS_TCP_MAX_ADU_LENGTH, receive_deadline_);
    co_return modbus_receive_confirmation(ctx_, frame);
}

void ModbusLink::flush_input() {
    if (tcp_) {
        tcp_->flush();
    } else if (ctx_ != nullptr) {
        modbus_flush(ctx_);
    }
}

void ModbusLink::traced(const std::uint8_t* frame, int length, FrameTrace::Frame* into) {
    if (!tracer_) return;
    into->at = std::chrono::system_clock::now();
    into->bytes.assign(frame, frame + std::max(length, 0));
}

bool ModbusLink::wait_no_later_than(std::chrono::steady_clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::microseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
        errno = ETIMEDOUT;
        return false;
    }
    receive_deadline_ = deadline;
    if (ctx_ == nullptr) return true;
    modbus_set_response_timeout(ctx_, static_cast<std::uint32_t>(left.count() / 1000000),
                                static_cast<std::uint32_t>(left.count() % 1000000));
    return true;
}

void ModbusLink::restore_timeout() {
    if (ctx_ == nullptr) return;
    const auto timeout_us = static_cast<std::uint32_t>(settings_.timeout_ms) * 1000U;
    modbus_set_response_timeout(ctx_, timeout_us / 1000000U, timeout_us % 1000000U);
}

Task<ExchangeResult> ModbusLink::failed(const ExchangeKind& kind) {
    const int err = errno;
    ExchangeResult r;
    r.error = exchange_error_text(exchange_text(kind), err);
    r.outcome = outcome_of(err);
    if (is_exception(err)) r.exception = err - MODBUS_ENOBASE;
    co_await recover(r.outcome);
    co_return r;
}

Task<ExchangeResult> ModbusLink::refused(const ExchangeKind& kind, int code) {
    const bool known = code >= 1 && MODBUS_ENOBASE + code <= EMBXGTAR;
    errno = known ? MODBUS_ENOBASE + code : EMBBADEXC;
    ExchangeResult r = co_await failed(kind);
    if (!known) {
        r.error += " (exception " + two_digits(code) + ")";
        r.exception = code;
    }
    co_return r;
}

Task<ExchangeResult> ModbusLink::bad_frame(const ExchangeKind& kind, std::string problem) {
    ExchangeResult r;
    r.error = exchange_text(kind) + ": " + problem;
    r.outcome = ExchangeOutcome::BadReply;
    co_await recover(r.outcome);
    co_return r;
}

Task<void> ModbusLink::recover(ExchangeOutcome outcome) {
    if (outcome == ExchangeOutcome::LinkDown) {
        close();
    } else if (outcome == ExchangeOutcome::Timeout) {
        co_await discard_late_reply();
        if (++consecutive_timeouts_ >= kTimeoutsBeforeReopen) {
            close();
            next_open_attempt_ = {};
        }
    } else {
        // The rest of a garbled reply must not be taken for the next one.
        flush_input();
    }
    last_exchange_end_ = std::chrono::steady_clock::now();
}

Task<ExchangeResult> ModbusLink::read_registers(int slave, int start, int count) {
    return read(3, slave, start, count);
}

Task<ExchangeResult> ModbusLink::read_input_registers(int slave, int start, int count) {
    return read(4, slave, start, count);
}

Task<ExchangeResult> ModbusLink::read(int function, int slave, int start, int count) {
    std::vector<std::uint8_t> pdu = {
        static_cast<std::uint8_t>(function), static_cast<std::uint8_t>(start >> 8),
        static_cast<std::uint8_t>(start), static_cast<std::uint8_t>(count >> 8),
        static_cast<std::uint8_t>(count)};
    ExchangeResult r;
    const std::vector<std::uint8_t> answer =
        co_await exchange(slave, std::move(pdu), ExchangeKind{function, start, count}, r);
    if (!r.ok) co_return r;
    // function code, byte count, then the registers, high byte first
    r.words.reserve(static_cast<std::size_t>(count));
    for (std::size_t i = 2; i + 1 < answer.size(); i += 2) {
        r.words.push_back(static_cast<std::uint16_t>((answer[i] << 8) | answer[i + 1]));
    }
    co_return r;
}

// Writes go out raw and their confirmation is read as it comes: libmodbus's
// own write calls turn an echo that differs from the request into an error,
// and the device must see the meter's real echo to tell a refused write.
Task<ExchangeResult> ModbusLink::write(int slave, std::vector<std::uint8_t> pdu,
                                       ExchangeKind kind) {
    ExchangeResult r;
    const int function = pdu.at(0);
    const std::vector<std::uint8_t> answer = co_await exchange(slave, std::move(pdu), kind, r);
    if (!r.ok) co_return r;
    // function code, address, then the value or count echoed
    const auto echoed = static_cast<std::uint16_t>((answer[3] << 8) | answer[4]);
    if (function == 6) {
        r.words = {echoed};
    } else {
        r.words = {16, echoed};
    }
    co_return r;
}

Task<ExchangeResult> ModbusLink::write_register(int slave, int address, int value) {
    std::vector<std::uint8_t> pdu = {
        6, static_cast<std::uint8_t>(address >> 8), static_cast<std::uint8_t>(address),
        static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)};
    return write(slave, std::move(pdu), ExchangeKind{6, address, 1});
}

Task<ExchangeResult> ModbusLink::write_registers(int slave, int start,
                                                 std::vector<std::uint16_t> values) {
    if (values.empty() || values.size() > MODBUS_MAX_WRITE_REGISTERS) {
        ExchangeResult r;
        r.outcome = ExchangeOutcome::Device;
        r.error = "a write of " + std::to_string(values.size()) +
                  " registers cannot be sent: one request carries 1 to " +
                  std::to_string(MODBUS_MAX_WRITE_REGISTERS);
        co_return r;
    }
    std::vector<std::uint8_t> pdu = {16,
                                     static_cast<std::uint8_t>(start >> 8),
                                     static_cast<std::uint8_t>(start),
                                     static_cast<std::uint8_t>(values.size() >> 8),
                                     static_cast<std::uint8_t>(values.size()),
                                     static_cast<std::uint8_t>(values.size() * 2)};
    for (std::uint16_t v : values) {
        pdu.push_back(static_cast<std::uint8_t>(v >> 8));
        pdu.push_back(static_cast<std::uint8_t>(v));
    }
    co_return co_await write(slave, std::move(pdu),
                             ExchangeKind{16, start, static_cast<int>(values.size())});
}

}  // namespace devhost
