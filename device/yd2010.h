// The device of one YD2010 three-phase multifunction power meter.
#pragma once

#include "device/uni_data_device.h"
#include "host/sp_modbus.h"
#include "meter/yd2010_data.h"

constexpr int kYD2010RecordKind = 5156;

class YD2010 : public UniDataDevice<YD2010_Data_t, SPModbus, kYD2010RecordKind> {
public:
    using Base = UniDataDevice<YD2010_Data_t, SPModbus, kYD2010RecordKind>;

    YD2010();
    ~YD2010() override;

    Json::Value Get_Value(unsigned index, const std::string& name) const override;
    int DeviceIoControl(int code, const void* in_buf, int in_len, void* out_buf, int out_len,
                        int& out_used) override;
    int InitSetting(const Json::Value& settings) override;
    int RefreshStatus() override;
    int process_payload(SPModbus::tab_type tab, unsigned length) override;
    void RunCheckThreshold() override;
    void GenJsonData() override;

    // Outcome of the last register write and what its reply must echo.
    int write_result_;
    int write_expect_;
};
