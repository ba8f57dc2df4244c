#include "devhost/link/modbus_link.h"

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <thread>

#include <modbus/modbus.h>

#include "devhost/link/descriptor_limit.h"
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

std::string two_digits(int n) { return (n < 10 ? "0" : "") + std::to_string(n); }

std::string function_text(int function) { return "function " + two_digits(function); }

// A meter's exception is named with its code too, as the meter's manual
// lists it.
std::string exchange_error_text(const std::string& what, int err) {
    std::string text = what + ": " + modbus_strerror(err);
    if (is_exception(err)) text += " (exception " + two_digits(err - MODBUS_ENOBASE) + ")";
    return text;
}

}  // namespace

ModbusLink::ModbusLink(LinkSettings settings) : settings_(std::move(settings)) {
    if (settings_.kind == LinkSettings::Kind::RtuTcp) {
        rtu_tcp_ = std::make_unique<RtuTcpTransport>(settings_.host, settings_.tcp_port);
    }
}

ModbusLink::~ModbusLink() { close(); }

namespace {

// libmodbus's connect waits for a TCP connection with select() on the new
// socket, and every read waits on it the same way: a descriptor select()
// cannot watch must never be opened for a link. Links open one at a time
// here, so that they do not push each other past the limit, with room
// for the rest of the process opening its own meanwhile.
std::mutex connect_mutex;
constexpr int kDescriptorRoom = 16;

bool connect_selectable(modbus_t* ctx, std::string& error) {
    std::lock_guard<std::mutex> lock(connect_mutex);
    if (!next_descriptor_selectable(kDescriptorRoom, error)) return false;
    if (modbus_connect(ctx) == -1) {
        error = modbus_strerror(errno);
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

bool ModbusLink::open(std::string& error) {
    if (is_open()) return true;
    const auto now = std::chrono::steady_clock::now();
    if (now < next_open_attempt_) {
        error = "link " + settings_.describe() + " is down, retrying";
        return false;
    }
    next_open_attempt_ = now + kReopenBackoff;
    if (rtu_tcp_) {
        if (!rtu_tcp_->open(std::chrono::milliseconds(settings_.timeout_ms), error)) {
            error = "cannot open link " + settings_.describe() + ": " + error;
            return false;
        }
        if (opened_once_) ++reopens_;
        opened_once_ = true;
        consecutive_timeouts_ = 0;
        return true;
    }
    modbus_t* ctx = nullptr;
    if (settings_.kind == LinkSettings::Kind::Tcp) {
        ctx = modbus_new_tcp(settings_.host.c_str(), settings_.tcp_port);
    } else {
        ctx = modbus_new_rtu(settings_.port.c_str(), settings_.baud, settings_.parity,
                             settings_.data_bits, settings_.stop_bits);
    }
    if (ctx == nullptr) {
        error = "cannot set up link " + settings_.describe() + ": " + modbus_strerror(errno);
        return false;
    }
    const auto timeout_us = static_cast<std::uint32_t>(settings_.timeout_ms) * 1000U;
    modbus_set_response_timeout(ctx, timeout_us / 1000000U, timeout_us % 1000000U);
    if (!connect_selectable(ctx, error)) {
        error = "cannot open link " + settings_.describe() + ": " + error;
        modbus_free(ctx);
        return false;
    }
    if (settings_.kind == LinkSettings::Kind::Serial) {
        if (settings_.rs485 && modbus_rtu_set_serial_mode(ctx, MODBUS_RTU_RS485) == -1) {
            error = "cannot put " + settings_.port + " in RS-485 mode: " + modbus_strerror(errno);
            modbus_close(ctx);
            modbus_free(ctx);
            return false;
        }
        if (settings_.rts != "none") {
            modbus_rtu_set_rts(ctx,
                               settings_.rts == "up" ? MODBUS_RTU_RTS_UP : MODBUS_RTU_RTS_DOWN);
        }
        if (settings_.rts_delay_us >= 0) modbus_rtu_set_rts_delay(ctx, settings_.rts_delay_us);
    }
    ctx_ = ctx;
    if (opened_once_) ++reopens_;
    opened_once_ = true;
    consecutive_timeouts_ = 0;
    return true;
}

void ModbusLink::close() {
    if (rtu_tcp_) rtu_tcp_->close();
    if (ctx_ == nullptr) return;
    modbus_close(ctx_);
    modbus_free(ctx_);
    ctx_ = nullptr;
}

void ModbusLink::before_exchange() {
    if (settings_.gap_ms <= 0) return;
    const auto ready = last_exchange_end_ + std::chrono::milliseconds(settings_.gap_ms);
    std::this_thread::sleep_until(ready);
}

std::vector<std::uint8_t> ModbusLink::exchange(int slave, const std::vector<std::uint8_t>& pdu,
                                               const std::string& what, ExchangeResult& r) {
    if (!tracer_) return exchange_untraced(slave, pdu, what, r);
    trace_ = FrameTrace{};
    std::vector<std::uint8_t> answer = exchange_untraced(slave, pdu, what, r);
    tracer_(trace_, r);
    return answer;
}

std::vector<std::uint8_t> ModbusLink::exchange_untraced(int slave,
                                                        const std::vector<std::uint8_t>& pdu,
                                                        const std::string& what,
                                                        ExchangeResult& r) {
    if (!open(r.error)) return {};
    before_exchange();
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
    sent.pdu = pdu;
    ReplyVerdict verdict;
    if (!send(sent) || !receive(sent, verdict)) {
        r = failed(what);
        return {};
    }
    switch (verdict.kind) {
        case ReplyVerdict::Kind::Refused:
            r = refused(what, verdict.exception);
            return {};
        case ReplyVerdict::Kind::Answer:
            break;
        default:
            r = bad_frame(what, verdict.problem);
            return {};
    }
    consecutive_timeouts_ = 0;
    r.ok = true;
    r.outcome = ExchangeOutcome::Ok;
    last_exchange_end_ = std::chrono::steady_clock::now();
    return std::move(verdict.pdu);
}

bool ModbusLink::send(const SentRequest& sent) {
    if (sent.framing == Framing::Rtu) {
        std::vector<std::uint8_t> request;
        request.reserve(sent.pdu.size() + 3);  // address, PDU, CRC
        request.push_back(static_cast<std::uint8_t>(sent.unit));
        request.insert(request.end(), sent.pdu.begin(), sent.pdu.end());
        if (ctx_ != nullptr) {
            // libmodbus adds the CRC itself; the trace shows it as it went.
            rtu::Frame shown = request;
            rtu::append_crc(shown);
            traced(shown.data(), static_cast<int>(shown.size()), &trace_.request);
            return modbus_send_raw_request(ctx_, request.data(),
                                           static_cast<int>(request.size())) != -1;
        }
        rtu::append_crc(request);
        traced(request.data(), static_cast<int>(request.size()), &trace_.request);
        return rtu_tcp_->send(request);
    }
    // libmodbus sends a raw request with transaction id 0 (before 3.1.11,
    // Debian 12's is 3.1.6), which would tell no reply from a late one.
    const std::vector<std::uint8_t> frame = tcp_request_frame(sent);
    traced(frame.data(), static_cast<int>(frame.size()), &trace_.request);
    const ssize_t sent_bytes =
        ::send(modbus_get_socket(ctx_), frame.data(), frame.size(), MSG_NOSIGNAL);
    if (sent_bytes == static_cast<ssize_t>(frame.size())) return true;
    if (sent_bytes >= 0) errno = EIO;
    return false;
}

bool ModbusLink::receive(const SentRequest& sent, ReplyVerdict& verdict) {
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(settings_.timeout_ms);
    std::uint8_t frame[MODBUS_TCP_MAX_ADU_LENGTH];
    bool answered = false;
    receive_deadline_ = deadline;
    for (;;) {
        int length = receive_frame(frame);
        if (length == -1) break;
        // A whole RTU frame from another address is read, then reported as
        // none: its address is still there to be named.
        if (length == 0 && sent.framing == Framing::Rtu) length = 1;
        if (tracer_) {
            trace_.replies.emplace_back();
            traced(frame, length, &trace_.replies.back());
        }
        verdict = check_reply(sent, frame, length);
        // A gateway's reply to a request that timed out is passed over, and
        // the wait for this request's goes on.
        answered = verdict.kind != ReplyVerdict::Kind::Stale;
        if (answered || !wait_no_later_than(deadline)) break;
    }
    restore_timeout();
    if (!answered && errno != ETIMEDOUT && verdict.kind == ReplyVerdict::Kind::Stale) {
        errno = ETIMEDOUT;
    }
    return answered;
}

// A meter on a line that answers after the timeout would have its reply
// taken for the next request's, which may ask for the same registers: the
// line is listened to for one more timeout, a late frame read out whole,
// and the rest thrown away. Over TCP the transaction id tells them apart;
// RTU carried over TCP has none, and is waited out as a line is.
void ModbusLink::discard_late_reply() {
    if (!is_open()) return;
    if (settings_.kind != LinkSettings::Kind::Tcp) {
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(settings_.timeout_ms);
        receive_deadline_ = deadline;
        std::uint8_t frame[MODBUS_TCP_MAX_ADU_LENGTH];
        for (;;) {
            const int length = receive_frame(frame);
            // A whole frame, or a quiet line: a garbled one is flushed and
            // the rest of it waited for.
            if (length >= 0 || errno == ETIMEDOUT || errno == EMBBADCRC) break;
            if (errno == ECONNRESET) {
                close();
                return;
            }
            flush_input();
            if (!wait_no_later_than(deadline)) break;
        }
        restore_timeout();
    }
    flush_input();
}

int ModbusLink::receive_frame(std::uint8_t* frame) {
    if (rtu_tcp_) return rtu_tcp_->receive(frame, MODBUS_TCP_MAX_ADU_LENGTH, receive_deadline_);
    return modbus_receive_confirmation(ctx_, frame);
}

void ModbusLink::flush_input() {
    if (rtu_tcp_) {
        rtu_tcp_->flush();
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

ExchangeResult ModbusLink::failed(const std::string& what) {
    const int err = errno;
    ExchangeResult r;
    r.error = exchange_error_text(what, err);
    r.outcome = outcome_of(err);
    if (is_exception(err)) r.exception = err - MODBUS_ENOBASE;
    recover(r.outcome);
    return r;
}

ExchangeResult ModbusLink::refused(const std::string& what, int code) {
    const bool known = code >= 1 && MODBUS_ENOBASE + code <= EMBXGTAR;
    errno = known ? MODBUS_ENOBASE + code : EMBBADEXC;
    ExchangeResult r = failed(what);
    if (!known) {
        r.error += " (exception " + two_digits(code) + ")";
        r.exception = code;
    }
    return r;
}

ExchangeResult ModbusLink::bad_frame(const std::string& what, const std::string& problem) {
    ExchangeResult r;
    r.error = what + ": " + problem;
    r.outcome = ExchangeOutcome::BadReply;
    recover(r.outcome);
    return r;
}

void ModbusLink::recover(ExchangeOutcome outcome) {
    if (outcome == ExchangeOutcome::LinkDown) {
        close();
    } else if (outcome == ExchangeOutcome::Timeout) {
        discard_late_reply();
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

ExchangeResult ModbusLink::read_registers(int slave, int start, int count) {
    return read(3, slave, start, count);
}

ExchangeResult ModbusLink::read_input_registers(int slave, int start, int count) {
    return read(4, slave, start, count);
}

ExchangeResult ModbusLink::read(int function, int slave, int start, int count) {
    const std::vector<std::uint8_t> pdu = {
        static_cast<std::uint8_t>(function), static_cast<std::uint8_t>(start >> 8),
        static_cast<std::uint8_t>(start), static_cast<std::uint8_t>(count >> 8),
        static_cast<std::uint8_t>(count)};
    ExchangeResult r;
    const std::vector<std::uint8_t> answer = exchange(
        slave, pdu,
        "read of " + std::to_string(count) + (function == 4 ? " input" : "") + " registers from " +
            std::to_string(start) + " (" + function_text(function) + ")",
        r);
    if (!r.ok) return r;
    // function code, byte count, then the registers, high byte first
    for (std::size_t i = 2; i + 1 < answer.size(); i += 2) {
        r.words.push_back(static_cast<std::uint16_t>((answer[i] << 8) | answer[i + 1]));
    }
    return r;
}

// Writes go out raw and their confirmation is read as it comes: libmodbus's
// own write calls turn an echo that differs from the request into an error,
// and the device must see the meter's real echo to tell a refused write.
ExchangeResult ModbusLink::write(int slave, const std::vector<std::uint8_t>& pdu,
                                 const std::string& what) {
    ExchangeResult r;
    const std::vector<std::uint8_t> answer = exchange(slave, pdu, what, r);
    if (!r.ok) return r;
    // function code, address, then the value or count echoed
    const auto echoed = static_cast<std::uint16_t>((answer[3] << 8) | answer[4]);
    if (pdu.at(0) == 6) {
        r.words = {echoed};
    } else {
        r.words = {16, echoed};
    }
    return r;
}

ExchangeResult ModbusLink::write_register(int slave, int address, int value) {
    const std::vector<std::uint8_t> pdu = {
        6, static_cast<std::uint8_t>(address >> 8), static_cast<std::uint8_t>(address),
        static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)};
    return write(slave, pdu,
                 "write of register " + std::to_string(address) + " (" + function_text(6) + ")");
}

ExchangeResult ModbusLink::write_registers(int slave, int start,
                                           const std::vector<std::uint16_t>& values) {
    if (values.empty() || values.size() > MODBUS_MAX_WRITE_REGISTERS) {
        ExchangeResult r;
        r.outcome = ExchangeOutcome::Device;
        r.error = "a write of " + std::to_string(values.size()) +
                  " registers cannot be sent: one request carries 1 to " +
                  std::to_string(MODBUS_MAX_WRITE_REGISTERS);
        return r;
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
    return write(slave, pdu,
                 "write of " + std::to_string(values.size()) + " registers from " +
                     std::to_string(start) + " (" + function_text(16) + ")");
}

}  // namespace devhost
