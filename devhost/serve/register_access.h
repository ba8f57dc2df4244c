// Registers read or written by hand through a device's running link, as an
// integrator does while commissioning: a host's own operation between two
// exchanges, which the device's plug-in never sees.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <json/value.h>

#include "devhost/link/modbus_link.h"

namespace devhost {

struct RegisterOperation {
    enum class Kind { ReadHolding, ReadInput, Write };
    Kind kind = Kind::ReadHolding;
    int start = 0;
    int count = 0;                      // a read's
    std::vector<std::uint16_t> values;  // a write's: one goes as function 06, more as 16
};

// Why the operation cannot go out as one Modbus request, or empty.
std::string register_operation_problem(const RegisterOperation& op);

// On the link's thread. A link that is down is not opened for it: the
// operator is told so, and the poller's own back-off stays as it was.
Task<ExchangeResult> access_registers(ModbusLink& link, int slave, RegisterOperation op);

// The event log's record of it: {"operation": "read" | "read_input" | "write",
// "register", "count" or "values", "outcome", "words" or "error"}.
Json::Value operator_event_fields(const RegisterOperation& op, const ExchangeResult& result);

}  // namespace devhost
