// A YD2010 on a test server, and its device entry for a controller.
#pragma once

#include <cstdint>
#include <string>

#include "tests/support/modbus_test_server.h"

// Register 0 holds the A-phase voltage in hundredths of a volt.
inline void load_meter(ModbusTestServer& server, int unit, std::uint16_t voltage) {
    server.set_register(unit, 0, voltage);
    server.set_register(unit, 2, 2500);   // 5 A
    server.set_register(unit, 782, 100);  // PT
    server.set_register(unit, 784, 40);   // CT
}

// `extra`: further members of the device's settings, each after a comma.
inline std::string tcp_meter(int data_id, int port, int timeout_ms = 200,
                             const std::string& extra = "") {
    return R"({"type": "yd2010", "data_id": )" + std::to_string(data_id) +
           R"(, "interval_ms": 20, "settings": {"tcp": "127.0.0.1:)" + std::to_string(port) +
           R"(", "timeout_ms": )" + std::to_string(timeout_ms) +
           R"(, "appSetting": {"b_mode": 2})" + extra + "}}";
}
