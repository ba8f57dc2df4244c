// How devhost writes and shows the control requests of the plug-ins it
// knows: a convenience for the operator, one table for every device type.
// devhost passes any code to any device; a code or a type that the table
// does not list takes its payload and shows its reply as hex bytes.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace devhost {

enum class PayloadForm {
    Hex,    // hex digits, byte by byte
    Words,  // 16-bit register words in the host's byte order
    Text,   // the bytes of a text, such as a JSON request
};

enum class ReplyForm {
    Hex,           // the bytes as hex digits
    Text,          // the bytes as text, such as a JSON snapshot
    WriteOutcome,  // a signed 32-bit value: the device's last write's outcome
    Address,       // a pointer into devhost's own memory: never handed out
};

struct ControlCodeForm {
    PayloadForm payload;
    ReplyForm reply;
    bool write;  // a register write, answered by the meter after the call
    // For a write of several registers: the values one request may carry
    // after the first register's address; 0 for no bound.
    std::size_t max_values = 0;
};

ControlCodeForm control_code_form(const std::string& device_type, int code);

// Why devhost does not hand this request on to a device of this type, or
// empty when it does: a reply that means nothing outside devhost's process,
// or a write larger than the meter's protocol carries.
std::string control_refusal(const std::string& device_type, int code, std::size_t payload_bytes);

// The code whose reply is the device's snapshot as text, or 0 for a type
// that has none devhost knows.
int snapshot_text_code(const std::string& device_type);

// The snapshot's member that holds the time of the record it shows, or ""
// for a type that has none devhost knows. A stored record decoded later is
// stamped with the time of decoding by the device; devhost puts the
// record's own time there.
const char* snapshot_time_member(const std::string& device_type);

// A code that the device answers with the outcome of its last register
// write, for waiting on a write and for status; none for a type devhost
// does not know.
std::optional<int> write_outcome_code(const std::string& device_type);

}  // namespace devhost
