// A YD2010 wired to a recording host, in a working directory of its own so
// that its rule-file search sees only the ./ini/ tree that the test builds.
#pragma once

#include <string>
#include <vector>

#include "tests/support/capture_stdout.h"
#include "tests/support/device_fixture.h"
#include "tests/support/json_text.h"
#include "tests/support/temp_work_dir.h"

class SettingsFixture : public DeviceFixture {
protected:
    SettingsFixture() { dev.data_id_ = 12; }

    // InitSetting with settings given as JSON text. What it writes is kept
    // in output, also when it throws.
    int init(const std::string& settings) {
        const Json::Value value = json(settings);
        CaptureStdout capture;
        try {
            const int result = dev.InitSetting(value);
            output = capture.lines();
            return result;
        } catch (...) {
            output = capture.lines();
            throw;
        }
    }

    bool host_settings_applied() const { return !host.calls_of("InitSetting").empty(); }

    TempWorkDir work;
    std::vector<std::string> output;
};
