// The seam between the framework and whoever plays the host for one device.
//
// Every framework operation that a device calls on its host forwards here,
// once, in host/framework.cpp. The reference controller installs an
// implementation backed by real Modbus links and history; tests install a
// recorder. The defaults do nothing and return neutral results, and they are
// what a device with nothing installed talks to.
#pragma once

#include <string>
#include <vector>

#include <json/value.h>

#include "host/host_types.h"

class DeviceHost {
public:
    virtual ~DeviceHost();

    // SPModbus
    virtual int modbus_read_registers(int start, int count);
    virtual int modbus_write_register(int address, int value);
    virtual int modbus_write_registers(int start, int count, const unsigned short* values);
    virtual int InitSetting(const Json::Value& settings);

    // SMDSPDevice
    virtual int RefreshStatus();
    virtual void Reset();
    virtual int OpenPort();

    // SMDVDevice
    virtual int SendSP(int kind, const unsigned char* record, unsigned length, bool flag);
    virtual int SaveDeviceHistory(const unsigned char* record, unsigned length);
    virtual int CheckThreshold(const std::string& signal_id, const std::string& signal_name,
                               float value, int flag);
    virtual int CheckThresholdBool(int level, const std::string& signal_name,
                                   const std::string& alarm_id, const std::string& value_text,
                                   const std::string& alarm_text, bool active, unsigned short flag);
    virtual int CheckAOReport(const std::string& signal_id, float value);
    virtual bool DoBatchCheckThreshold(const std::vector<rule_value>& values);
    virtual int DeviceIoControl(int code, const void* in_buf, int in_len, void* out_buf,
                                int out_len, int& out_used);
};
