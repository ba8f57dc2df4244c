/*
 * Turns each host call into an entry of text arguments and copied bytes, then gives the device the
 * answer the test has set. All overrides go through record(), which stores the entry and then runs
 * on_call, before the override reads its result fields. A callback can therefore still choose the
 * answer to the very call it is told about. ops() and calls_of() read the same list back, in call
 * order.
 */
#include "tests/support/recording_host.h"

#include <algorithm>
#include <cstring>
#include <iomanip>
#include <sstream>

#include <json/writer.h>

namespace {
std::string text_of(float v) {
    std::ostringstream s;
    // Nine significant digits tell any two floats apart, so the text is exact enough to compare:
    // 1.5f gives 1.5, but 0.1f gives 0.100000001.
    s << std::setprecision(9) << v;
    return s.str();
}
std::string join(std::initializer_list<std::string> parts) {
    std::string out;
    for (const auto& p : parts) {
        if (!out.empty()) out += ',';
        out += p;
    }
    return out;
}
// Takes a copy, because the device may reuse its buffer after the call. A null pointer gives no
// bytes, whatever the length says.
std::vector<unsigned char> bytes_of(const void* p, std::size_t n) {
    if (p == nullptr) return {};
    const auto* b = static_cast<const unsigned char*>(p);
    return {b, b + n};
}
}  // namespace

void RecordingHost::record(std::string op, std::string args, std::vector<unsigned char> bytes) {
    calls.push_back({std::move(op), std::move(args), std::move(bytes)});
    // The reference points into calls, so it holds only until the list is cleared or grows, as it
    // does when the callback makes the device call the host again.
    if (on_call) on_call(calls.back());
}

std::vector<std::string> RecordingHost::ops() const {
    std::vector<std::string> out;
    for (const auto& c : calls) out.push_back(c.op);
    return out;
}

// Returns copies, which stay valid after clear(); an operation that was not called gives an empty
// list.
std::vector<HostCall> RecordingHost::calls_of(const std::string& op) const {
    std::vector<HostCall> out;
    std::copy_if(calls.begin(), calls.end(), std::back_inserter(out),
                 [&](const HostCall& c) { return c.op == op; });
    return out;
}

int RecordingHost::modbus_read_registers(int start, int count) {
    record("modbus_read_registers", join({std::to_string(start), std::to_string(count)}));
    return 0;
}
int RecordingHost::modbus_write_register(int address, int value) {
    record("modbus_write_register", join({std::to_string(address), std::to_string(value)}));
    return 0;
}
int RecordingHost::modbus_write_registers(int start, int count, const unsigned short* values) {
    std::string args = join({std::to_string(start), std::to_string(count)});
    // The values follow start and count: writing 1 and 500 from address 10 is recorded as
    // 10,2,1,500. With null values only the first two appear.
    for (int i = 0; values != nullptr && i < count; ++i) args += "," + std::to_string(values[i]);
    record("modbus_write_registers", args);
    return 0;
}
int RecordingHost::InitSetting(const Json::Value& settings) {
    std::ostringstream s;
    // The whole settings tree is kept as JSON text, so it has commas and line breaks of its own
    // and is not a flat argument list.
    s << settings;
    record("InitSetting", s.str());
    return init_setting_result;
}
int RecordingHost::RefreshStatus() {
    record("RefreshStatus", "");
    return 0;
}
void RecordingHost::Reset() { record("Reset", ""); }
int RecordingHost::OpenPort() {
    record("OpenPort", "");
    return 0;
}
int RecordingHost::SendSP(int kind, const unsigned char* record_, unsigned length, bool flag) {
    record("SendSP", join({std::to_string(kind), std::to_string(length), flag ? "true" : "false"}),
           bytes_of(record_, length));
    return 0;
}
int RecordingHost::SaveDeviceHistory(const unsigned char* record_, unsigned length) {
    record("SaveDeviceHistory", std::to_string(length), bytes_of(record_, length));
    return 0;
}
int RecordingHost::CheckThreshold(const std::string& signal_id, const std::string& signal_name,
                                  float value, int flag) {
    record("CheckThreshold", join({signal_id, signal_name, text_of(value), std::to_string(flag)}));
    return 0;
}
int RecordingHost::CheckThresholdBool(int level, const std::string& signal_name,
                                      const std::string& alarm_id, const std::string& value_text,
                                      const std::string& alarm_text, bool active,
                                      unsigned short flag) {
    record("CheckThresholdBool",
           join({std::to_string(level), signal_name, alarm_id, value_text, alarm_text,
                 active ? "true" : "false", std::to_string(flag)}));
    return 0;
}
int RecordingHost::CheckAOReport(const std::string& signal_id, float value) {
    record("CheckAOReport", join({signal_id, text_of(value)}));
    return 0;
}
bool RecordingHost::DoBatchCheckThreshold(const std::vector<rule_value>& values) {
    // Only the number of values is recorded, not the values themselves.
    record("DoBatchCheckThreshold", std::to_string(values.size()));
    return batch_result;
}
int RecordingHost::DeviceIoControl(int code, const void* in_buf, int in_len, void* out_buf,
                                   int out_len, int& out_used) {
    std::ostringstream s;
    // out_used is noted as the device passed it in, before it may be overwritten below.
    s << code << ',' << in_len << ',' << out_len << ',' << out_used;
    // A negative length counts as zero; cast directly to size_t it would become huge.
    record("DeviceIoControl", s.str(), bytes_of(in_buf, in_len > 0 ? std::size_t(in_len) : 0));
    if (out_buf != nullptr && out_len > 0 && !ioctl_reply.empty()) {
        // Copies no more than the device's buffer holds: of a 6-byte reply, 4 bytes go into a
        // buffer of 4. The copied size is not reported by itself; out_used changes only through
        // ioctl_out_used.
        std::memcpy(out_buf, ioctl_reply.data(),
                    std::min<std::size_t>(ioctl_reply.size(), std::size_t(out_len)));
    }
    // Zero is a real answer here; only a negative value leaves the device's own number.
    if (ioctl_out_used >= 0) out_used = ioctl_out_used;
    return ioctl_result;
}
