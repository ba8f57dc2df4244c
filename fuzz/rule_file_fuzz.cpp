// Rule files with random content under ./ini/, loaded and evaluated.
#include <exception>
#include <string>

#include <json/value.h>

#include "device/yd2010.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::enter_private_workdir();
    return 0;
}

// The first byte selects the mode and the rest becomes the rule file, so the empty input has to be
// turned away before data[0] is read.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    static const int kModes[] = {1, 2, 3, 5};
    const int mode = kModes[data[0] % 4];
    // Written before InitSetting runs, under the same number that data_id_ is given below.
    fuzz::write_file("ini/7.ini", std::string(reinterpret_cast<const char*>(data + 1), size - 1));
    YD2010 dev;
    dev.data_id_ = 7;
    dev.alarm_level_map_["2001"] = 1;
    Json::Value settings;
    settings["appSetting"]["b_mode"] = mode;
    try {
        dev.InitSetting(settings);
        // Two full cycles with the first register at 23000 and then 23001, so the second
        // evaluation meets a changed reading. The two process_payload calls play the measurement
        // and ratio replies.
        for (int i = 0; i < 2; ++i) {
            dev.rx_registers_[0] = static_cast<std::uint16_t>(23000 + i);
            dev.RefreshStatus();
            dev.process_payload(0, 41);
            dev.process_payload(0, 6);
        }
    } catch (const std::exception&) {
        // Malformed files and missing sections are refused by exception.
    }
    return 0;
}
