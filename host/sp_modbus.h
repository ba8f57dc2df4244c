// The host's Modbus device: requests go out through the host's Modbus layer,
// each complete reply comes back through process_payload.
#pragma once

#include <cstdint>
#include <iostream>

#include "host/smd_sp_device.h"

class SPModbus : public SMDSPDevice {
public:
    // Step tag of the exchange in flight; devices choose the values.
    using tab_type = int;

    // The most registers one Modbus read can return.
    static constexpr int kMaxRegisters = 125;

    SPModbus();
    ~SPModbus() override;

    int InitSetting(const Json::Value& settings) override;
    int process(unsigned char* frame, unsigned length) override;

    virtual int process_payload(tab_type tab, unsigned length) = 0;
    virtual int on_error() {
        std::cout << "SPModbus get error" << std::endl;
        return 0;
    }

    int modbus_read_registers(int start, int count);
    int modbus_write_register(int address, int value);
    int modbus_write_registers(int start, int count, const unsigned short* values);

    tab_type current_tab_ = 0;
    bool modbus_flag_ = false;
    // Reply words of the last reply, in host byte order, first register first.
    std::uint16_t rx_registers_[kMaxRegisters] = {};
};
