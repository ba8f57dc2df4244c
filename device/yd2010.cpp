#include "device/yd2010.h"

#include "meter/poll_cycle.h"

YD2010::YD2010() : write_result_(yd2010::kWriteNone), write_expect_(-1) {
    device_type_ = "yd2010";
    baud_rate_ = 9600;
    modbus_flag_ = true;
}

YD2010::~YD2010() = default;

int YD2010::InitSetting(const Json::Value& settings) {
    data_.data_id = data_id_;
    return Base::InitSetting(settings);
}

int YD2010::RefreshStatus() {
    SMDSPDevice::RefreshStatus();
    current_tab_ = yd2010::kTabReadMeasure;
    modbus_read_registers(kMeasureFirstRegister, kMeasureRegisterCount);
    return 1;
}

// The step is chosen by current_tab_ alone: the host's arguments say nothing
// the device does not already know.
int YD2010::process_payload(SPModbus::tab_type, unsigned) {
    switch (current_tab_) {
        case yd2010::kTabReadMeasure:
            yd2010::store_measure_block(data_, rx_registers_);
            current_tab_ = yd2010::kTabReadRatio;
            modbus_read_registers(kRatioFirstRegister, kRatioRegisterCount);
            return 1;
        case yd2010::kTabReadRatio:
            yd2010::store_ratio_block(data_, rx_registers_);
            RoundDone();
            return 0;
        case yd2010::kTabWriteSingle:
            write_result_ = yd2010::single_write_outcome(rx_registers_, write_expect_);
            Reset();
            return 0;
        case yd2010::kTabWriteMultiple:
            write_result_ = yd2010::multiple_write_outcome(rx_registers_, write_expect_);
            Reset();
            return 0;
        default:
            return 1;
    }
}

// The meter needs nothing of its own before the mode's checks.
void YD2010::RunCheckThreshold() {}
