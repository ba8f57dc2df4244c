// Register replies, errors and whole poll cycles in every mode, in any order.
#include <exception>

#include <json/reader.h>

#include "device/yd2010.h"
#include "fuzz/fuzz_support.h"

namespace {
// Each limit has a recovery value on its inner side: 240 recovers at 235, and 200 at 205. The
// second entry sets only one upper limit, so incomplete settings are covered too.
const char* kSettings = R"({"thresholdSetting": {
  "2001": {"SignalName": "A相电压", "NMAlarmID": "N", "ID": "0418", "SignalNumber": "1",
           "UpValue": 240, "UpReconverValue": 235, "UpAlarmLevel": 2,
           "Up2Value": 250, "Up2ReconverValue": 245, "Up2AlarmLevel": 3,
           "LowValue": 200, "LowReconverValue": 205, "LowAlarmLevel": 2,
           "Low2Value": 190, "Low2ReconverValue": 195, "Low2AlarmLevel": 3},
  "2002": {"SignalName": "频率", "ID": "0419", "UpValue": 50.5, "UpReconverValue": 50.2,
           "UpAlarmLevel": 1}}})";
}

// The directory change must come first, since the rule files are written to relative paths.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::enter_private_workdir();
    fuzz::install_rule_files();
    return 0;
}

// The first byte picks the mode, and each later byte picks one action until the input runs out.
// Nothing is caught here, so an exception from the device counts as a failure.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const int kModes[] = {0, 1, 2, 3, 5};
    fuzz::Input in(data, size);
    YD2010 dev;
    dev.data_id_ = 9;
    dev.alarm_level_map_ = {{"1", 1}, {"2001", 2}, {"2002", 1}, {"2003", 1}};
    dev.alarm_value_map_ = {{"2001", 240.0f}, {"2002", 200.0f}, {"2003", 50.0f}};
    dev.ao_setting_map_["012645671901"] = {true, 1, true, 5, true, 1, 0, 0};
    Json::Value settings;
    Json::Reader().parse(kSettings, settings);
    // A first byte of 7 gives index 2 and so mode 2. Indexing creates the appSetting object if the
    // parsed text has none.
    settings["appSetting"]["b_mode"] = kModes[in.byte() % 5];
    dev.InitSetting(settings);
    while (in.left() > 0) {
        switch (in.byte() % 5) {
            case 0:
                dev.RefreshStatus();
                break;
            case 1: {  // a reply under whatever step is in flight
                const std::size_t n = in.byte() % 42;
                // At most 41 registers are overwritten. Those beyond n keep what earlier replies
                // left there, as after a short reply.
                for (std::size_t i = 0; i < n; ++i) dev.rx_registers_[i] = in.word();
                dev.process_payload(in.integer(), static_cast<unsigned>(n));
                break;
            }
            case 2:
                dev.on_error();
                break;
            case 3:
                // Forces an arbitrary step, so replies also arrive under values that
                // process_payload has no case for.
                dev.current_tab_ = in.integer();
                break;
            case 4: {
                int used = 0;
                char out[4096];
                // Requests a snapshot at any point, even before the first cycle has completed.
                dev.DeviceIoControl(801, nullptr, 0, out, sizeof out, used);
                break;
            }
        }
    }
    return 0;
}
