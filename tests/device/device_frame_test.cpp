// Construction, cache load and the framework's inline defaults.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "host/sp_modbus.h"
#include "tests/support/capture_stdout.h"
#include "tests/support/device_fixture.h"
#include "tests/support/temp_work_dir.h"

namespace {

using Frame = DeviceFixture;

// The 105-byte record that record() returns adds up as 4 bytes of data id, 2 * 41 + 2 * 6 = 94
// bytes of registers and 7 bytes of time. The tests below rely on this layout, with the time field
// starting at offset 98.
TEST_F(Frame, NewDeviceHasTheMeterDefaults) {
    EXPECT_EQ(dev.DeviceType(), "yd2010");
    EXPECT_EQ(dev.baud_rate_, 9600);
    EXPECT_TRUE(dev.modbus_flag_);
    EXPECT_EQ(dev.write_result_, -1);
    EXPECT_EQ(dev.write_expect_, -1);
    EXPECT_EQ(dev.b_mode_, 1);
    EXPECT_EQ(record(), std::vector<unsigned char>(105, 0));
    EXPECT_TRUE(dev.json_data_.isNull());
    EXPECT_TRUE(dev.json_time_.is_not_a_date_time());
    EXPECT_TRUE(dev.ai_map_.empty() && dev.alarm_rule_map_.empty() && dev.alarm_code_map_.empty() &&
                dev.alarm_name_map_.empty() && dev.up_threshold_map_.empty() &&
                dev.up2_threshold_map_.empty() && dev.low_threshold_map_.empty() &&
                dev.low2_threshold_map_.empty());
    EXPECT_FALSE(dev.data_ready_);
    EXPECT_TRUE(host.calls.empty());
}

TEST_F(Frame, CacheLoadRefusesAnythingButOneWholeRecord) {
    // The buffer is longer than the lengths tried with it, so 104 and 106 are refused for their
    // value and not for lack of bytes. The 0xAB fill would show up in the zeroed record after even
    // a partial copy.
    const std::vector<unsigned char> bytes(200, 0xAB);
    struct Case {
        const unsigned char* data;
        int length;
    };
    // The negative length shows that the size is compared with its sign, and the null pointer is
    // paired with the correct length so that the pointer check is exercised by itself.
    for (const Case& c : {Case{bytes.data(), 104}, Case{bytes.data(), 106}, Case{bytes.data(), 0},
                          Case{bytes.data(), -105}, Case{nullptr, 105}, Case{nullptr, 0}}) {
        EXPECT_EQ(dev.LoadFromCache(c.data, c.length), 0) << "length " << c.length;
    }
    EXPECT_EQ(dev.LoadFromCache(std::string(104, 'x')), 0);
    EXPECT_EQ(record(), std::vector<unsigned char>(105, 0));
    EXPECT_FALSE(dev.data_ready_);
    EXPECT_TRUE(dev.last_update_.is_not_a_date_time());
    EXPECT_TRUE(host.calls.empty()) << "a refused load must not end a cycle";
}

TEST_F(Frame, CacheLoadReplacesTheRecordAndEndsACycleStampedNow) {
    std::vector<unsigned char> stored(105);
    // The bytes run from 1 to 105, so none is zero and no two are equal. A byte left unwritten or
    // copied to the wrong offset therefore changes the comparison.
    for (std::size_t i = 0; i < stored.size(); ++i) stored[i] = static_cast<unsigned char>(i + 1);
    CaptureStdout out;
    EXPECT_EQ(dev.LoadFromCache(stored.data(), 105), 1);

    EXPECT_TRUE(dev.data_ready_);
    const auto now = record();
    EXPECT_TRUE(std::equal(stored.begin(), stored.end() - 7, now.begin()))
        << "all but the time field come from the stored bytes, data id included";
    // The expected stamp is built from the device's own last_update_ and not from a second clock
    // reading, which could already fall in the next second.
    const ttime stamp = get_ttime(dev.last_update_);
    EXPECT_EQ(0, std::memcmp(now.data() + 98, &stamp, 7)) << "the time field is the load's time";
    ASSERT_EQ(host.calls_of("SendSP").size(), 1u);
    // Both host calls are compared with the final record, so the new time must be in place before
    // the record is sent, not just before it is stored.
    EXPECT_EQ(host.calls_of("SendSP")[0].bytes, now);
    EXPECT_EQ(host.calls_of("SaveDeviceHistory")[0].bytes, now);
}

TEST_F(Frame, CacheLoadFromTextBehavesAsFromBytes) {
    std::string stored(105, '\x07');
    CaptureStdout out;
    EXPECT_EQ(dev.LoadFromCache(stored), 1);
    EXPECT_EQ(record()[0], 0x07);
    EXPECT_EQ(host.calls_of("SendSP").size(), 1u);
}

TEST_F(Frame, InitSettingStampsTheDataIdAndReturnsTheHostsResult) {
    TempWorkDir no_rule_files;
    CaptureStdout out;
    // The id is set before InitSetting, because that call copies it into the first four bytes of
    // the record. 1234 is 0x04D2, stored low byte first as D2 04 00 00.
    dev.data_id_ = 1234;
    host.init_setting_result = -7;
    Json::Value settings;
    settings["port"] = "/dev/ttyS1";
    EXPECT_EQ(dev.InitSetting(settings), -7);
    const auto r = record();
    EXPECT_EQ((std::vector<unsigned char>{r[0], r[1], r[2], r[3]}),
              (std::vector<unsigned char>{0xD2, 0x04, 0x00, 0x00}));
    ASSERT_EQ(host.calls_of("InitSetting").size(), 1u);
    EXPECT_NE(host.calls_of("InitSetting")[0].args.find("/dev/ttyS1"), std::string::npos);
}

TEST_F(Frame, InlineDefaultsOfTheFramework) {
    EXPECT_EQ(dev.GetChildVDevice(0), nullptr);
    EXPECT_EQ(dev.GetChildVDevice(99), nullptr);
    EXPECT_TRUE(dev.GetAllChildVDevices().empty());
    dev.data_id_ = 77;
    EXPECT_EQ(dev.DataId(), 77u);
    EXPECT_FALSE(dev.UseControllerDb());

    // The capture starts just before on_error, since its text is compared whole and earlier output
    // would break the match.
    CaptureStdout out;
    EXPECT_EQ(dev.on_error(), 0);
    EXPECT_EQ(out.text(), "SPModbus get error\n");
}

// A device kind that keeps the interface's own Get_Value.
struct TwoWordRecord {
    // Packed, the record takes 4 + 2 + 7 = 13 bytes. With natural alignment the compiler would pad
    // it to 16, a multiple of the four-byte id.
    std::uint32_t data_id;
    std::uint16_t word;
    unsigned char time[7];
} __attribute__((packed));

// process_payload is the one override, so the other operations of a PlainDevice run the
// framework's own code.
class PlainDevice : public UniDataDevice<TwoWordRecord, SPModbus, 1> {
public:
    int process_payload(SPModbus::tab_type, unsigned) override { return 0; }
};

TEST(FrameDefaults, GetValueOfADeviceKindWithoutOverrideSaysNotReady) {
    PlainDevice d;
    try {
        (void)d.Get_Value(3, "anything");
        // Reached when Get_Value returns normally. An exception of another type passes the handler
        // below and is reported by GoogleTest as a failure.
        FAIL() << "Get_Value returned";
    } catch (const std::out_of_range& e) {
        EXPECT_STREQ(e.what(), "数据未就绪");
    }
}

TEST(FrameDefaults, AnAnalogSettingCreatedByLookupIsAllZero) {
    SMDVDevice::BAOSetting* fresh = nullptr;
    alignas(SMDVDevice::BAOSetting) unsigned char raw[sizeof(SMDVDevice::BAOSetting)];
    // Fresh memory is often zero by chance, so the storage is filled with 0xFF first. A float left
    // untouched would then be a NaN, which never equals 0.0f.
    std::memset(raw, 0xFF, sizeof raw);
    // The empty parentheses ask for value-initialisation, which zeroes the members of a plain
    // struct. Without them such members would keep the 0xFF bytes.
    fresh = new (raw) SMDVDevice::BAOSetting();
    EXPECT_FALSE(fresh->delta_enable || fresh->percent_enable || fresh->period_enable);
    EXPECT_EQ(fresh->delta, 0.0f);
    EXPECT_EQ(fresh->percent, 0.0f);
    EXPECT_EQ(fresh->period_minutes, 0.0f);
    EXPECT_EQ(fresh->last_report_time, 0u);
    EXPECT_EQ(fresh->last_report_value, 0.0f);

    PlainDevice d;
    const auto& e = d.ao_setting_map_["absent"];
    EXPECT_FALSE(e.delta_enable);
    EXPECT_EQ(e.last_report_value, 0.0f);
}

TEST(FrameDefaults, ADeviceWithNoHostGetsNeutralAnswers) {
    YD2010 d;
    CaptureStdout out;
    EXPECT_EQ(d.InitSetting(Json::Value(Json::objectValue)), 0);
    EXPECT_EQ(d.RefreshStatus(), 1);
    // Starting from 9 proves that the call itself writes the zero.
    int used = 9;
    // The qualified name bypasses virtual dispatch, so this reaches the framework's
    // DeviceIoControl and not the one YD2010 uses for its own control codes.
    EXPECT_EQ(d.SMDVDevice::DeviceIoControl(1, nullptr, 0, nullptr, 0, used), -1);
    EXPECT_EQ(used, 0);
    EXPECT_FALSE(d.DoBatchCheckThreshold({}));
}

}  // namespace
