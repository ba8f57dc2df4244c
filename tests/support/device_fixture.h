// A YD2010 wired to a recording host, with helpers that play the host's
// Modbus layer: replies are placed in rx_registers_ and handed to the device.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <cstdint>
#include <vector>

#include "device/yd2010.h"
#include "tests/support/recording_host.h"

class DeviceFixture : public ::testing::Test {
protected:
    DeviceFixture() { dev.InstallHost(&host); }

    std::vector<unsigned char> record() const {
        const auto* b = reinterpret_cast<const unsigned char*>(&dev.data_);
        return {b, b + sizeof(dev.data_)};
    }

    int reply(const std::vector<std::uint16_t>& words) {
        std::fill(std::begin(dev.rx_registers_), std::end(dev.rx_registers_), 0);
        std::copy(words.begin(), words.end(), dev.rx_registers_);
        return dev.process_payload(dev.current_tab_, static_cast<unsigned>(words.size()));
    }

    // One whole poll cycle: RefreshStatus, then both replies.
    void poll(const std::vector<std::uint16_t>& measure, const std::vector<std::uint16_t>& ratio) {
        dev.RefreshStatus();
        reply(measure);
        reply(ratio);
    }

    RecordingHost host;
    YD2010 dev;
};
