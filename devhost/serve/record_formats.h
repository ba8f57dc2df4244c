// The record formats the controller knows by device type: what a stored
// record must be before it is handed back to a device of that type. A
// device takes a record's bytes as they stand, so a record of another kind
// or length must never reach it.
#pragma once

#include <optional>
#include <string>

namespace devhost {

struct RecordFormat {
    int kind;         // the kind the device's SendSP gives
    unsigned length;  // bytes, time record included
};

std::optional<RecordFormat> record_format_of(const std::string& device_type);

}  // namespace devhost
