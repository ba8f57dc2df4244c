/*
 * Checks, carries out and records a register operation asked for by hand. The check is separate:
 * access_registers does not repeat it, so a caller runs register_operation_problem first and goes
 * on only when it returns an empty string. The result of the exchange then goes with the same
 * operation into operator_event_fields.
 */
#include "devhost/serve/register_access.h"

namespace devhost {

namespace {

// Modbus limits: a request or reply holds at most 253 bytes, and a write of many registers spends
// more of them on its header than a read's reply does.
constexpr int kMaxReadRegisters = 125;
constexpr int kMaxWriteRegisters = 123;
constexpr int kLastRegister = 65535;

}  // namespace

std::string register_operation_problem(const RegisterOperation& op) {
    if (op.start < 0 || op.start > kLastRegister) {
        return "the register must be from 0 to " + std::to_string(kLastRegister);
    }
    const bool write = op.kind == RegisterOperation::Kind::Write;
    const int count = write ? static_cast<int>(op.values.size()) : op.count;
    const int most = write ? kMaxWriteRegisters : kMaxReadRegisters;
    if (count < 1 || count > most) {
        return std::string("one ") + (write ? "write" : "read") + " takes 1 to " +
               std::to_string(most) + " registers, not " + std::to_string(count);
    }
    // The start alone may be valid while the block runs off the end: 10 registers from 65530 would
    // reach 65539. Both numbers are bounded by now, so the sum cannot overflow.
    if (op.start + count - 1 > kLastRegister) {
        return "registers " + std::to_string(op.start) + " to " +
               std::to_string(op.start + count - 1) + " go past register " +
               std::to_string(kLastRegister);
    }
    return {};
}

// The operation is taken by value so that the coroutine keeps its own copy while suspended; the
// link is a reference and must outlive the task.
Task<ExchangeResult> access_registers(ModbusLink& link, int slave, RegisterOperation op) {
    if (!link.is_open()) {
        ExchangeResult down;
        down.outcome = ExchangeOutcome::LinkDown;
        down.error = "link " + link.settings().describe() +
                     " is down; the poller opens it again by itself, try once it answers";
        co_return down;
    }
    switch (op.kind) {
        case RegisterOperation::Kind::ReadHolding:
            co_return co_await link.read_registers(slave, op.start, op.count);
        case RegisterOperation::Kind::ReadInput:
            co_return co_await link.read_input_registers(slave, op.start, op.count);
        case RegisterOperation::Kind::Write:
            break;
    }
    if (op.values.size() == 1)
        co_return co_await link.write_register(slave, op.start, op.values[0]);
    co_return co_await link.write_registers(slave, op.start, op.values);
}

Json::Value operator_event_fields(const RegisterOperation& op, const ExchangeResult& result) {
    Json::Value v;
    v["by"] = "operator";
    switch (op.kind) {
        case RegisterOperation::Kind::ReadHolding:
            v["operation"] = "read";
            break;
        case RegisterOperation::Kind::ReadInput:
            v["operation"] = "read_input";
            break;
        case RegisterOperation::Kind::Write:
            v["operation"] = "write";
            break;
    }
    v["register"] = op.start;
    if (op.kind == RegisterOperation::Kind::Write) {
        Json::Value values(Json::arrayValue);
        for (const std::uint16_t w : op.values) values.append(w);
        v["values"] = values;
    } else {
        v["count"] = op.count;
    }
    // A result marked ok is logged as Ok whatever its outcome field holds.
    v["outcome"] = outcome_name(result.ok ? ExchangeOutcome::Ok : result.outcome);
    if (result.ok) {
        Json::Value words(Json::arrayValue);
        for (const std::uint16_t w : result.words) words.append(w);
        v["words"] = words;
    } else {
        v["error"] = result.error;
    }
    return v;
}

}  // namespace devhost
