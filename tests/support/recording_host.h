// A DeviceHost that keeps every call a device makes, in order, with its
// arguments, and answers with results that the test chooses.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "host/device_host.h"

struct HostCall {
    std::string op;
    std::string args;                  // arguments as text, comma-separated
    std::vector<unsigned char> bytes;  // record or buffer contents, when the call carries one
};

class RecordingHost : public DeviceHost {
public:
    std::vector<HostCall> calls;

    // Results the host returns.
    bool batch_result = false;
    int init_setting_result = 0;
    int ioctl_result = 0;
    std::vector<unsigned char> ioctl_reply;  // written to out_buf (as far as it fits)
    int ioctl_out_used = -1;                 // -1: leave out_used as the device set it

    // Runs inside every call, after it is recorded: lets a test look at the
    // device while the host is being called.
    std::function<void(const HostCall&)> on_call;

    std::vector<std::string> ops() const;
    std::vector<HostCall> calls_of(const std::string& op) const;
    void clear() { calls.clear(); }

    int modbus_read_registers(int start, int count) override;
    int modbus_write_register(int address, int value) override;
    int modbus_write_registers(int start, int count, const unsigned short* values) override;
    int InitSetting(const Json::Value& settings) override;
    int RefreshStatus() override;
    void Reset() override;
    int OpenPort() override;
    int SendSP(int kind, const unsigned char* record, unsigned length, bool flag) override;
    int SaveDeviceHistory(const unsigned char* record, unsigned length) override;
    int CheckThreshold(const std::string& signal_id, const std::string& signal_name, float value,
                       int flag) override;
    int CheckThresholdBool(int level, const std::string& signal_name, const std::string& alarm_id,
                           const std::string& value_text, const std::string& alarm_text,
                           bool active, unsigned short flag) override;
    int CheckAOReport(const std::string& signal_id, float value) override;
    bool DoBatchCheckThreshold(const std::vector<rule_value>& values) override;
    int DeviceIoControl(int code, const void* in_buf, int in_len, void* out_buf, int out_len,
                        int& out_used) override;

private:
    void record(std::string op, std::string args, std::vector<unsigned char> bytes = {});
};
