// InitSetting with random JSON settings, against rule files that load.
#include <exception>
#include <memory>
#include <string>

#include <json/reader.h>

#include "device/yd2010.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::enter_private_workdir();
    fuzz::install_rule_files();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value settings;
    std::string errors;
    const char* text = reinterpret_cast<const char*>(data);
    if (!reader->parse(text, text + size, &settings, &errors)) return 0;
    YD2010 dev;
    dev.data_id_ = 7;
    try {
        dev.InitSetting(settings);
        // Whatever loaded is evaluated once.
        dev.RefreshStatus();
        dev.process_payload(0, 41);
        dev.process_payload(0, 6);
    } catch (const std::exception&) {
        // Settings read as text that are arrays or objects are refused by exception.
    }
    return 0;
}
