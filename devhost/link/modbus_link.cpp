#include "devhost/link/modbus_link.h"

#include <cerrno>
#include <thread>

#include <modbus/modbus.h>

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

ModbusLink::ModbusLink(LinkSettings settings) : settings_(std::move(settings)) {}

ModbusLink::~ModbusLink() { close(); }

bool ModbusLink::open(std::string& error) {
    if (ctx_ != nullptr) return true;
    const auto now = std::chrono::steady_clock::now();
    if (now < next_open_attempt_) {
        error = "link " + settings_.describe() + " is down, retrying";
        return false;
    }
    next_open_attempt_ = now + kReopenBackoff;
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
    if (modbus_connect(ctx) == -1) {
        error = "cannot open link " + settings_.describe() + ": " + modbus_strerror(errno);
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

ExchangeResult ModbusLink::failed(const std::string& what) {
    const int err = errno;
    ExchangeResult r;
    r.error = exchange_error_text(what, err);
    r.outcome = outcome_of(err);
    if (is_exception(err)) r.exception = err - MODBUS_ENOBASE;
    if (!is_reply_error(err)) {
        close();
    } else if (err == ETIMEDOUT && ++consecutive_timeouts_ >= kTimeoutsBeforeReopen) {
        close();
        next_open_attempt_ = {};
    } else if (ctx_ != nullptr) {
        // A late or garbled reply must not be taken for the next one.
        modbus_flush(ctx_);
    }
    last_exchange_end_ = std::chrono::steady_clock::now();
    return r;
}

ExchangeResult ModbusLink::read_registers(int slave, int start, int count) {
    ExchangeResult r;
    if (!open(r.error)) return r;
    before_exchange();
    modbus_set_slave(ctx_, slave);
    r.words.assign(static_cast<std::size_t>(count), 0);
    const int got = modbus_read_registers(ctx_, start, count, r.words.data());
    if (got != count) {
        if (got >= 0) errno = EMBBADDATA;
        return failed("read of " + std::to_string(count) + " registers from " +
                      std::to_string(start) + " (" + function_text(3) + ")");
    }
    consecutive_timeouts_ = 0;
    r.ok = true;
    r.outcome = ExchangeOutcome::Ok;
    last_exchange_end_ = std::chrono::steady_clock::now();
    return r;
}

// Writes go out raw and their confirmation is read as it comes: libmodbus's
// own write calls turn an echo that differs from the request into an error,
// and the device must see the meter's real echo to tell a refused write.
ExchangeResult ModbusLink::raw_write(int slave, const std::vector<std::uint8_t>& pdu,
                                     const std::string& what) {
    const int function = pdu.at(0);
    ExchangeResult r;
    if (!open(r.error)) return r;
    before_exchange();
    modbus_set_slave(ctx_, slave);
    std::vector<std::uint8_t> request;
    request.push_back(static_cast<std::uint8_t>(slave));
    request.insert(request.end(), pdu.begin(), pdu.end());
    if (modbus_send_raw_request(ctx_, request.data(), static_cast<int>(request.size())) == -1) {
        return failed(what);
    }
    std::uint8_t reply[MODBUS_TCP_MAX_ADU_LENGTH];
    const int length = modbus_receive_confirmation(ctx_, reply);
    if (length == -1) return failed(what);
    const int offset = modbus_get_header_length(ctx_);
    // An exception reply is only the function code and the exception code,
    // shorter than any confirmation: it is looked for first.
    if (length < offset + 2 || reply[offset - 1] != slave) {
        errno = EMBBADDATA;
        return failed(what);
    }
    if (reply[offset] == (function | 0x80)) {
        const int code = reply[offset + 1];
        const bool known = code >= 1 && MODBUS_ENOBASE + code <= EMBXGTAR;
        errno = known ? MODBUS_ENOBASE + code : EMBBADEXC;
        ExchangeResult refused = failed(what);
        if (!known) {
            refused.error += " (exception " + two_digits(code) + ")";
            refused.exception = code;
        }
        return refused;
    }
    // function code, then two 16-bit fields (address, value or count)
    if (length < offset + 5 || reply[offset] != function) {
        errno = EMBBADDATA;
        return failed(what);
    }
    const std::uint16_t field2 =
        static_cast<std::uint16_t>((reply[offset + 3] << 8) | reply[offset + 4]);
    if (function == 6) {
        r.words = {field2};
    } else {
        r.words = {16, field2};
    }
    consecutive_timeouts_ = 0;
    r.ok = true;
    r.outcome = ExchangeOutcome::Ok;
    last_exchange_end_ = std::chrono::steady_clock::now();
    return r;
}

ExchangeResult ModbusLink::write_register(int slave, int address, int value) {
    const std::vector<std::uint8_t> pdu = {
        6, static_cast<std::uint8_t>(address >> 8), static_cast<std::uint8_t>(address),
        static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)};
    return raw_write(
        slave, pdu, "write of register " + std::to_string(address) + " (" + function_text(6) + ")");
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
    return raw_write(slave, pdu,
                     "write of " + std::to_string(values.size()) + " registers from " +
                         std::to_string(start) + " (" + function_text(16) + ")");
}

}  // namespace devhost
