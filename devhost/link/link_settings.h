// Where and how a device is reached: a serial line, a Modbus TCP gateway or
// a converter that carries RTU frames over TCP unchanged, read from the
// host's members of the device's settings.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <json/value.h>

namespace devhost {

struct LinkSettings {
    enum class Kind { Serial, Tcp, RtuTcp };
    Kind kind = Kind::Serial;
    std::string port;  // serial device path
    std::string host;  // TCP gateway or RTU-over-TCP converter
    int tcp_port = 0;
    int baud = 0;  // a serial line's; the device's own rate unless "baud" is given
    char parity = 'N';
    int data_bits = 8;
    int stop_bits = 1;
    int slave = 1;
    int timeout_ms = 500;
    bool rs485 = false;
    std::string rts = "none";  // "none", "up" or "down"
    int rts_delay_us = -1;     // -1: libmodbus's own default
    int gap_ms = 0;            // pause between exchanges on the link

    // Devices with the same key share one link and take turns on it.
    std::string key() const;
    // Whether two devices on one key agree on how the line is driven.
    bool same_line(const LinkSettings& other) const;
    std::string describe() const;
};

// Reads `port`, `tcp` or `rtu_tcp` and the line members. On a bad member returns
// nothing and sets `error` to a message naming the member and what it must be.
std::optional<LinkSettings> parse_link_settings(const Json::Value& settings, int default_baud,
                                                std::string& error);

// The members of a device's settings that parse_link_settings reads.
const std::vector<std::string>& link_setting_members();

}  // namespace devhost
