// The host's data device: real-time data, history, thresholds and reports.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include <boost/date_time/posix_time/ptime.hpp>
#include <json/value.h>

#include "host/host_types.h"
#include "host/vdevice_interface.h"

class DeviceHost;

class SMDVDevice : public VDeviceInterface {
public:
    // Analog report setting of one signal. Every field has a zero default and
    // there is no user-provided constructor, so an entry that a map lookup
    // value-initialises is all zero.
    struct BAOSetting {
        bool delta_enable = false;
        float delta = 0.0f;
        bool percent_enable = false;
        float percent = 0.0f;
        bool period_enable = false;
        float period_minutes = 0.0f;
        std::uint32_t last_report_time = 0;
        float last_report_value = 0.0f;
    };

    SMDVDevice();
    ~SMDVDevice() override;
    SMDVDevice(const SMDVDevice&) = delete;
    SMDVDevice& operator=(const SMDVDevice&) = delete;

    int DeviceIoControl(int code, const void* in_buf, int in_len, void* out_buf, int out_len,
                        int& out_used) override;

    virtual void Reset() = 0;
    virtual int InitV(SMDVDevice* parent, unsigned index, const Json::Value& settings);
    virtual int Init(std::weak_ptr<SMDController> controller, unsigned index,
                     const Json::Value& settings) = 0;
    virtual int InitSetting(const Json::Value& settings) = 0;
    virtual bool IsSupportDevice(const std::string& type) const;
    virtual std::shared_ptr<SMDVDevice> GetChildVDevice(unsigned /*index*/) { return {}; }
    virtual std::vector<std::shared_ptr<SMDVDevice>> GetAllChildVDevices() { return {}; }
    virtual int SendSP(int kind, const unsigned char* record, unsigned length, bool flag);
    virtual int SendDelayData(int delay);
    virtual int SendDoData(int channel, char value);
    virtual int ReadDi(int channel);
    virtual float ReadAi(int channel);
    virtual Json::Value Get_SP_Value(unsigned index, const std::string& name);

    int SaveDeviceHistory(const unsigned char* record, unsigned length);
    int CheckThreshold(const std::string& signal_id, const std::string& signal_name,
                       const float& value, int flag);
    int CheckThresholdBool(int level, const std::string& signal_name, const std::string& alarm_id,
                           const std::string& value_text, const std::string& alarm_text,
                           bool active, unsigned short flag);
    int CheckAOReport(const std::string& signal_id, float value);
    bool DoBatchCheckThreshold(const std::vector<rule_value>& values);

    // The reference host and the tests install the object that serves this
    // device's calls to its host. Not owned; nullptr restores the neutral one.
    void InstallHost(DeviceHost* host);

    boost::posix_time::ptime last_update_;
    bool data_ready_ = false;
    std::uint16_t cycle_state_ = 0;
    unsigned char alarm_flag_ = 0;
    std::vector<rule_value> rule_values_;
    std::map<std::string, int> alarm_level_map_;
    std::map<std::string, float> alarm_value_map_;
    std::map<std::string, BAOSetting> ao_setting_map_;

protected:
    DeviceHost& host() const;

private:
    DeviceHost* host_ = nullptr;
};
