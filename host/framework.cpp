// The host framework's out-of-line operations. Each call that a device makes
// on its host goes to the DeviceHost installed for that device; the rest are
// the framework's own neutral defaults. This file is linked into host
// processes only: plug-ins resolve these symbols from the process that loads them.
#include <iostream>

#include "host/device_host.h"
#include "host/provider.h"
#include "host/sp_modbus.h"

namespace {
// One instance, built on first use, serves every device that has no host installed. Sharing it is
// harmless because the default answers keep no state.
DeviceHost& neutral_host() {
    static DeviceHost host;
    return host;
}
}  // namespace

// --- VDeviceInterface -------------------------------------------------------
VDeviceInterface::~VDeviceInterface() = default;

// --- SMDVDevice -------------------------------------------------------------
SMDVDevice::SMDVDevice() = default;
SMDVDevice::~SMDVDevice() = default;

// Stores a plain pointer without taking ownership: the host must outlive its use by the device,
// and the destructor does not delete it. Passing null returns the device to the neutral host.
void SMDVDevice::InstallHost(DeviceHost* host) { host_ = host; }
// Looked up on every call, so a newly installed host takes effect with the next operation.
DeviceHost& SMDVDevice::host() const { return host_ != nullptr ? *host_ : neutral_host(); }

// Devices call this by qualified name from their own override, which hands the request to the host
// instead of recursing into the override.
int SMDVDevice::DeviceIoControl(int code, const void* in_buf, int in_len, void* out_buf,
                                int out_len, int& out_used) {
    return host().DeviceIoControl(code, in_buf, in_len, out_buf, out_len, out_used);
}
int SMDVDevice::InitV(SMDVDevice*, unsigned, const Json::Value&) { return 0; }
// An exact, case-sensitive match: a device whose type is "yd2010" does not answer to "YD2010".
bool SMDVDevice::IsSupportDevice(const std::string& type) const { return type == device_type_; }
// The record goes on as a bare pointer and length, with no copy made here. A host that needs the
// bytes after returning must keep its own.
int SMDVDevice::SendSP(int kind, const unsigned char* record, unsigned length, bool flag) {
    return host().SendSP(kind, record, length, flag);
}
int SMDVDevice::SendDelayData(int) { return 0; }
int SMDVDevice::SendDoData(int, char) { return 0; }
int SMDVDevice::ReadDi(int) { return 0; }
float SMDVDevice::ReadAi(int) { return 0.0f; }
Json::Value SMDVDevice::Get_SP_Value(unsigned, const std::string&) { return {}; }

int SMDVDevice::SaveDeviceHistory(const unsigned char* record, unsigned length) {
    return host().SaveDeviceHistory(record, length);
}
// The value arrives by reference but is passed to the host by value, so the host cannot see later
// changes to the device's field.
int SMDVDevice::CheckThreshold(const std::string& signal_id, const std::string& signal_name,
                               const float& value, int flag) {
    return host().CheckThreshold(signal_id, signal_name, value, flag);
}
int SMDVDevice::CheckThresholdBool(int level, const std::string& signal_name,
                                   const std::string& alarm_id, const std::string& value_text,
                                   const std::string& alarm_text, bool active,
                                   unsigned short flag) {
    return host().CheckThresholdBool(level, signal_name, alarm_id, value_text, alarm_text, active,
                                     flag);
}
int SMDVDevice::CheckAOReport(const std::string& signal_id, float value) {
    return host().CheckAOReport(signal_id, value);
}
// Returns the host's verdict unchanged; with the neutral host that is false.
bool SMDVDevice::DoBatchCheckThreshold(const std::vector<rule_value>& values) {
    return host().DoBatchCheckThreshold(values);
}

// --- SMDSPDevice ------------------------------------------------------------
SMDSPDevice::SMDSPDevice() = default;
SMDSPDevice::~SMDSPDevice() = default;

// A device calls this after a write reply, once it has recorded the outcome.
void SMDSPDevice::Reset() { host().Reset(); }
int SMDSPDevice::Init(std::weak_ptr<SMDController>, unsigned, const Json::Value&) { return 0; }
// Only tells the host that a refresh begins. The device requests its registers itself afterwards.
int SMDSPDevice::RefreshStatus() { return host().RefreshStatus(); }
// Fixed answer: the framework keeps no record here of a request in flight, so a device that needs
// one must override this.
bool SMDSPDevice::IsProcessing() { return false; }
bool SMDSPDevice::IsStalled() { return false; }
int SMDSPDevice::SendData(const unsigned char*, unsigned) { return 0; }
int SMDSPDevice::SendParityData(const unsigned char*, unsigned, EnumParity) { return 0; }
int SMDSPDevice::OpenPort() { return host().OpenPort(); }
int SMDSPDevice::ClosePort() { return 0; }

// --- SPModbus ---------------------------------------------------------------
SPModbus::SPModbus() = default;
SPModbus::~SPModbus() = default;

// End of the settings chain on the device's side: an override that does not call its base keeps
// the settings from reaching the host.
int SPModbus::InitSetting(const Json::Value& settings) { return host().InitSetting(settings); }
// Frames are assembled by the host's Modbus layer, which hands devices whole
// replies through process_payload; raw bytes are not for devices.
int SPModbus::process(unsigned char*, unsigned) { return 0; }
// The return value is the host's answer to the request, not register data. The data comes later
// through rx_registers_ and process_payload.
int SPModbus::modbus_read_registers(int start, int count) {
    return host().modbus_read_registers(start, count);
}
int SPModbus::modbus_write_register(int address, int value) {
    return host().modbus_write_register(address, value);
}
// The array is not copied on the way. YD2010 passes values parsed from a single control call, so a
// host that sends after returning needs its own copy.
int SPModbus::modbus_write_registers(int start, int count, const unsigned short* values) {
    return host().modbus_write_registers(start, count, values);
}

// --- Providers --------------------------------------------------------------
Provider::~Provider() = default;
// With create() pure, this destructor is the first virtual function that needs a definition, so
// GCC and Clang place the class's virtual table here. Plug-ins resolve it from the host process.
SMDSPDeviceProvider::~SMDSPDeviceProvider() = default;
