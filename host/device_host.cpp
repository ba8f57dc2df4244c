// Neutral answers for a device that no host serves: nothing is sent, nothing
// is stored, every check passes quietly.
#include "host/device_host.h"

// Defined out of line as the class's first non-inline virtual function, which makes GCC and Clang
// emit the virtual table in this source file.
DeviceHost::~DeviceHost() = default;

// No reply ever follows from this default, so a caller without a real host must fill rx_registers_
// and call process_payload itself to advance a cycle.
int DeviceHost::modbus_read_registers(int, int) { return 0; }
int DeviceHost::modbus_write_register(int, int) { return 0; }
int DeviceHost::modbus_write_registers(int, int, const unsigned short*) { return 0; }
int DeviceHost::InitSetting(const Json::Value&) { return 0; }
int DeviceHost::RefreshStatus() { return 0; }
void DeviceHost::Reset() {}
int DeviceHost::OpenPort() { return 0; }
int DeviceHost::SendSP(int, const unsigned char*, unsigned, bool) { return 0; }
int DeviceHost::SaveDeviceHistory(const unsigned char*, unsigned) { return 0; }
int DeviceHost::CheckThreshold(const std::string&, const std::string&, float, int) { return 0; }
int DeviceHost::CheckThresholdBool(int, const std::string&, const std::string&, const std::string&,
                                   const std::string&, bool, unsigned short) {
    return 0;
}
int DeviceHost::CheckAOReport(const std::string&, float) { return 0; }
bool DeviceHost::DoBatchCheckThreshold(const std::vector<rule_value>&) { return false; }
// Unlike the other defaults this one reports failure: -1 with no bytes used, so a caller can't
// mistake an unanswered code for an empty reply.
int DeviceHost::DeviceIoControl(int, const void*, int, void*, int, int& out_used) {
    out_used = 0;
    return -1;
}
