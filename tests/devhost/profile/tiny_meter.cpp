// A second device type, built for the tests only: a meter of three holding
// registers (a temperature in tenths of a degree, a humidity in tenths of a
// percent, a pulse count), with its own control codes and its own profile
// (tiny.profile.json beside it). It implements the host ABI the way any
// plug-in does, so that devhost is seen to serve a type it was not written
// for: its codes, names and units come from the profile alone.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include <boost/date_time/posix_time/posix_time.hpp>

#include "host/provider.h"
#include "host/sp_modbus.h"

namespace {

constexpr int kCodeSnapshot = 41;  // the snapshot as JSON text
constexpr int kCodeWrite = 42;     // register words: address, value
constexpr int kCodeOutcome = 43;   // the last write's outcome, int32
constexpr int kTabRead = 1;
constexpr int kTabWrite = 2;
constexpr int kRecordKind = 77;

struct __attribute__((packed)) TinyRecord {
    std::uint32_t data_id;
    std::uint16_t regs[3];
    ttime time;  // the host's time record, last as in every record
};

class TinyMeter : public SPModbus {
public:
    TinyMeter() {
        device_type_ = "tiny";
        baud_rate_ = 9600;
        modbus_flag_ = true;
    }

    void Reset() override { SMDSPDevice::Reset(); }
    int InitSetting(const Json::Value& settings) override {
        record_.data_id = data_id_;
        return SPModbus::InitSetting(settings);
    }
    int RefreshStatus() override {
        SMDSPDevice::RefreshStatus();
        current_tab_ = kTabRead;
        modbus_read_registers(0, 3);
        return 1;
    }
    int process_payload(tab_type, unsigned) override {
        if (current_tab_ == kTabRead) {
            std::memcpy(record_.regs, rx_registers_, sizeof record_.regs);
            record_.time = get_ttime(boost::posix_time::second_clock::local_time());
            ready_ = true;
            RoundDone();
        } else if (current_tab_ == kTabWrite) {
            // The echo of function 06 comes as the value written: confirmed (1)
            // or not (3), as hosts read a write's outcome.
            outcome_ = rx_registers_[0] == expected_ ? 1 : 3;
            Reset();
        }
        return 0;
    }
    void RoundDone() override {
        SendSP(kRecordKind, bytes(), sizeof record_, false);
        SaveDeviceHistory(bytes(), sizeof record_);
    }
    using SPModbus::LoadFromCache;
    int LoadFromCache(const unsigned char* record, int length) override {
        if (record == nullptr || length != static_cast<int>(sizeof record_)) return 0;
        std::memcpy(&record_, record, sizeof record_);
        ready_ = true;
        RoundDone();
        return 1;
    }
    int DeviceIoControl(int code, const void* in, int in_len, void* out, int out_len,
                        int& out_used) override {
        out_used = 0;
        switch (code) {
            case kCodeSnapshot: {
                const std::string text = snapshot();
                out_used = static_cast<int>(text.size());
                if (out == nullptr || out_len < out_used) return -1;
                std::memcpy(out, text.data(), text.size());
                return 0;
            }
            case kCodeWrite: {
                if (in == nullptr || in_len != 4) return -1;
                std::uint16_t words[2];
                std::memcpy(words, in, sizeof words);
                current_tab_ = kTabWrite;
                outcome_ = -1;
                expected_ = words[1];
                SMDSPDevice::OpenPort();
                modbus_write_register(words[0], words[1]);
                return 0;
            }
            case kCodeOutcome:
                if (out == nullptr || out_len < 4) return -1;
                std::memcpy(out, &outcome_, 4);
                out_used = 4;
                return 0;
            default:
                return -1;
        }
    }

private:
    unsigned char* bytes() { return reinterpret_cast<unsigned char*>(&record_); }

    std::string snapshot() const {
        if (!ready_) return "{}";
        const ttime& t = record_.time;
        char when[32];
        std::snprintf(when, sizeof when, "%04u-%02u-%02u %02u:%02u:%02u", t.year, t.month, t.day,
                      t.hour, t.minute, t.second);
        return "{\"temperature\":" + tenths(record_.regs[0]) +
               ",\"humidity\":" + tenths(record_.regs[1]) +
               ",\"pulses\":" + std::to_string(record_.regs[2]) + ",\"read_at\":\"" + when + "\"}";
    }
    static std::string tenths(std::uint16_t v) {
        return std::to_string(v / 10) + "." + std::to_string(v % 10);
    }

    TinyRecord record_{};
    bool ready_ = false;
    std::int32_t outcome_ = -1;
    std::uint16_t expected_ = 0;
};

class TinyProvider : public SMDSPDeviceProvider {
public:
    SMDSPDevice* create() const override { return new TinyMeter(); }
};

}  // namespace

extern "C" ProviderList get_providers() {
    ProviderList providers;
    providers.push_back(std::make_shared<TinyProvider>());
    return providers;
}
