// The plug-in as a host meets it: a shared object opened with dlopen.
#include <gtest/gtest.h>
#include <dlfcn.h>

#include <memory>
#include <typeinfo>

#include "host/provider.h"
#include "host/sp_modbus.h"
#include "tests/support/capture_stdout.h"
#include "tests/support/recording_host.h"
#include "tests/support/temp_work_dir.h"

namespace {

// Opens the plug-in anew for each test and closes it afterwards. Objects created by the plug-in
// run code from it, so they must be destroyed before TearDown; locals of a test body are.
class PluginLoad : public ::testing::Test {
protected:
    void SetUp() override {
        // RTLD_NOW resolves the symbols at load, so a missing one fails here and not in the middle
        // of a test. RTLD_LOCAL keeps the plug-in's symbols from serving libraries loaded later.
        handle_ = dlopen(YD2010_PLUGIN_PATH, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(handle_, nullptr) << dlerror();
        // The lookup uses the plain name, so the function must be exported with C linkage.
        entry_ = reinterpret_cast<get_providers_fn>(dlsym(handle_, "get_providers"));
        ASSERT_NE(entry_, nullptr) << dlerror();
    }
    void TearDown() override {
        // TearDown also runs after a failed SetUp, when the handle may be null.
        if (handle_ != nullptr) dlclose(handle_);
    }
    void* handle_ = nullptr;
    get_providers_fn entry_ = nullptr;
};

TEST_F(PluginLoad, GetProvidersGivesOneFreshYD2010Provider) {
    ProviderList first = entry_();
    ProviderList second = entry_();
    ASSERT_EQ(first.size(), 1u);
    ASSERT_EQ(second.size(), 1u);
    ASSERT_NE(first[0], nullptr);
    EXPECT_NE(dynamic_cast<SMDSPDeviceProvider*>(first[0].get()), nullptr);
    const Provider& provider = *first[0];
    // This is the type's mangled name under the Itanium C++ ABI, the length 14 followed by the
    // name. typeid on a reference gives the dynamic type.
    EXPECT_STREQ(typeid(provider).name(), "14YD2010Provider");
    EXPECT_NE(first[0].get(), second[0].get());
}

TEST_F(PluginLoad, DevicesOutliveTheirProviderList) {
    std::unique_ptr<SMDSPDevice> a, b;
    {
        ProviderList list = entry_();
        auto* provider = dynamic_cast<SMDSPDeviceProvider*>(list[0].get());
        ASSERT_NE(provider, nullptr);
        // create hands over a raw pointer that the caller owns. The list and its provider are gone
        // at the end of this block, while both devices are used after it.
        a.reset(provider->create());
        b.reset(provider->create());
    }
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(a.get(), b.get());
    for (auto* d : {a.get(), b.get()}) {
        EXPECT_EQ(d->DeviceType(), "yd2010");
        EXPECT_EQ(d->baud_rate_, 9600);
    }

    // A whole poll cycle through the vtable, served by a host in this process.
    auto* modbus = dynamic_cast<SPModbus*>(a.get());
    ASSERT_NE(modbus, nullptr);
    RecordingHost host;
    modbus->InstallHost(&host);
    modbus->data_id_ = 42;
    CaptureStdout out;
    TempWorkDir no_rule_files;
    modbus->InitSetting(Json::Value(Json::objectValue));
    EXPECT_EQ(modbus->RefreshStatus(), 1);
    modbus->rx_registers_[0] = 22000;
    // The first argument is 0 in both calls, since the device keeps track of the step itself. A
    // return of 1 means that another read is pending, and 0 that the cycle is over.
    EXPECT_EQ(modbus->process_payload(0, 41), 1);
    modbus->rx_registers_[0] = 100;
    EXPECT_EQ(modbus->process_payload(0, 6), 0);
    const auto sent = host.calls_of("SendSP");
    ASSERT_EQ(sent.size(), 1u);
    ASSERT_EQ(sent[0].bytes.size(), 105u);
    EXPECT_EQ(sent[0].bytes[0], 42);
    EXPECT_EQ(sent[0].bytes[4] | (sent[0].bytes[5] << 8), 22000);
    EXPECT_EQ(sent[0].bytes[86], 100);
    EXPECT_TRUE(modbus->data_ready_);

    // The second device is independent of the first.
    EXPECT_FALSE(dynamic_cast<SPModbus*>(b.get())->data_ready_);
    // The string is one byte short of the 105-byte record. This device was given neither a host
    // nor settings, and both calls must still return 0.
    EXPECT_EQ(b->LoadFromCache(std::string(104, '\0')), 0);
    EXPECT_EQ(dynamic_cast<SPModbus*>(b.get())->on_error(), 0);
}

}  // namespace
