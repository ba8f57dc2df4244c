// What devhost knows of a device type beyond its plug-in's host ABI: how its
// control codes take their payloads and give their replies, which code gives
// its snapshot as text, and what each of its values is (unit, group on the
// page, metric). A type's profile is a data file shipped beside its plug-in
// (profile_reader.h); devhost names no device type in its own code.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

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

// The forms' names, in the order of their enumerators, as a profile and
// the control socket's "describe" write them.
inline constexpr const char* kPayloadFormNames[] = {"hex", "words", "text"};
inline constexpr const char* kReplyFormNames[] = {"hex", "text", "write_outcome", "address"};

inline const char* form_name(PayloadForm f) { return kPayloadFormNames[static_cast<int>(f)]; }
inline const char* form_name(ReplyForm f) { return kReplyFormNames[static_cast<int>(f)]; }

struct ControlCodeForm {
    PayloadForm payload = PayloadForm::Hex;
    ReplyForm reply = ReplyForm::Hex;
    bool write = false;  // a register write, answered by the meter after the call
    // For a write of several registers: the values one request may carry
    // after the first register's address; 0 for no bound.
    std::size_t max_values = 0;
};

// A snapshot member as a Prometheus sample and as a value with its unit on
// the page.
struct ValueMeaning {
    std::string metric;                                       // "devhost_meter_voltage_volts"
    std::vector<std::pair<std::string, std::string>> labels;  // {"phase", "a"}
    double to_base = 1;  // the plug-in's unit to the metric's: kW to W is 1000
    std::string unit;    // the plug-in's own unit, as shown: "V", "kW", "" for none
    std::string group;   // where the page shows it: a key of the profile's groups
    std::string role;    // what the page picks it for: "phase voltage"; "" for none
    std::string help;
    bool counter = false;  // a register that grows: TYPE counter
    // Shown in the page's overview, a row a device: the few values an
    // operator scans a hundred meters for.
    bool overview = false;
};

struct ValueGroup {
    std::string key;    // "A"
    std::string title;  // "phase A"
    // Its values are the device's settings (a transformer's ratio), not
    // measurements: the terminal view shows them apart from the readings.
    bool setting = false;
};

// What a device's settings may hold besides the link's members, which
// devhost reads itself, and the plug-in's alarm modes: what `check` holds a
// device's settings against.
struct SettingsShape {
    // Each member the plug-in reads, with the members it reads inside it;
    // an empty list leaves what is inside to the plug-in.
    std::map<std::string, std::vector<std::string>> members;
    std::vector<std::string> mode_member;  // {"appSetting", "b_mode"}; empty for none
    int default_mode = 0;                  // the mode when the member is not given
    std::vector<int> modes;                // the modes the plug-in has
    std::vector<int> modes_needing_rules;  // modes that raise no alarm without a rule file
    // The start of the plug-in's line that names the rule file it took,
    // the path after it ("" for none found).
    std::string rule_file_trace;
    // The start of its line for each place it looks for one.
    std::string rule_search_trace;
};

// How a scan of a line tells a meter of the type from silence and from
// another kind of device: the blocks it reads, and values in them that must
// lie in a range (a register word times `factor`, in the value's unit).
struct ScanBlock {
    int start = 0;
    int count = 0;
};
struct ScanCheck {
    std::string name;  // "phase A voltage", for the scan's report
    int reg = 0;
    double factor = 1;
    double low = 0;
    double high = 0;
};
struct ScanProbe {
    std::vector<ScanBlock> reads;  // the first is asked of every address
    std::vector<ScanCheck> checks;
};

struct DeviceProfile {
    std::string path;                // the file it was read from
    std::vector<std::string> types;  // the device types it serves
    std::map<int, ControlCodeForm> codes;
    ControlCodeForm other;             // every code that `codes` does not list
    int snapshot_text_code = 0;        // 0: the type gives no snapshot text devhost knows
    std::string snapshot_time_member;  // "" for none
    std::optional<int> write_outcome_code;
    std::vector<ValueGroup> groups;  // in the order the page shows them
    std::map<std::string, ValueMeaning> values;
    std::optional<SettingsShape> settings;  // nothing: the profile says nothing of them
    std::optional<ScanProbe> scan;          // none: a scan does not look for the type
};

}  // namespace devhost
