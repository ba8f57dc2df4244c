// One poll cycle of an installed yd2010.so against a meter on Modbus TCP,
// hosted by nothing but the framework and libmodbus: what a controller's
// own host does, on a system where devhost is not there.
//
//   yd-poll-once PLUGIN PORT
//
// Prints the record the device hands over and exits 0 when its phase A
// voltage is the one the meter's register held; 1 otherwise.
#include <dlfcn.h>
#include <modbus.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/device_host.h"
#include "host/provider.h"
#include "host/sp_modbus.h"

namespace {

struct Read {
    int start = 0;
    int count = 0;
};

// The device asks for one exchange at a time and hands its record over.
class TcpHost : public DeviceHost {
public:
    int modbus_read_registers(int start, int count) override {
        pending_ = Read{start, count};
        return 0;
    }
    int SendSP(int, const unsigned char* record, unsigned length, bool) override {
        record_.assign(record, record + length);
        return 0;
    }
    std::optional<Read> take() {
        std::optional<Read> r;
        r.swap(pending_);
        return r;
    }
    const std::vector<unsigned char>& record() const { return record_; }

private:
    std::optional<Read> pending_;
    std::vector<unsigned char> record_;
};

int fail(const std::string& what) {
    std::fprintf(stderr, "yd-poll-once: %s\n", what.c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) return fail("usage: yd-poll-once PLUGIN PORT");
    void* plugin = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (plugin == nullptr) return fail(dlerror());
    auto entry = reinterpret_cast<get_providers_fn>(dlsym(plugin, "get_providers"));
    if (entry == nullptr) return fail(dlerror());
    ProviderList providers = entry();
    auto* provider =
        providers.empty() ? nullptr : dynamic_cast<SMDSPDeviceProvider*>(providers[0].get());
    if (provider == nullptr) return fail(std::string(argv[1]) + ": no device provider");
    std::unique_ptr<SMDSPDevice> device(provider->create());
    auto* modbus = dynamic_cast<SPModbus*>(device.get());
    if (modbus == nullptr) return fail(std::string(argv[1]) + ": its device is no Modbus device");

    TcpHost host;
    modbus->InstallHost(&host);
    modbus->data_id_ = 1;
    if (modbus->InitSetting(Json::Value(Json::objectValue)) < 0) return fail("InitSetting refused");

    modbus_t* link = modbus_new_tcp("127.0.0.1", std::atoi(argv[2]));
    if (link == nullptr || modbus_set_slave(link, 1) != 0 || modbus_connect(link) != 0) {
        return fail(std::string("no meter on port ") + argv[2] + ": " + modbus_strerror(errno));
    }
    int voltage_register = -1;
    for (int round = 0; round < 3 && host.record().empty(); ++round) {
        modbus->RefreshStatus();
        while (auto r = host.take()) {
            std::uint16_t words[SPModbus::kMaxRegisters] = {};
            const int n = modbus_read_registers(link, r->start,
                                                std::min(r->count, SPModbus::kMaxRegisters), words);
            if (n < 0) return fail(std::string("reading registers: ") + modbus_strerror(errno));
            if (r->start == 0) voltage_register = words[0];
            std::fill(std::begin(modbus->rx_registers_), std::end(modbus->rx_registers_), 0);
            std::copy_n(words, n, modbus->rx_registers_);
            modbus->process_payload(modbus->current_tab_, static_cast<unsigned>(n));
        }
    }
    modbus_close(link);
    modbus_free(link);

    const auto& record = host.record();
    if (record.size() < 6) return fail("the device handed over no record in three rounds");
    // The record carries the registers as read: phase A voltage, register 0, at bytes 4-5.
    const int voltage = record[4] | (record[5] << 8);
    std::printf("yd-poll-once: a record of %zu bytes, phase A voltage %d (register 0: %d)\n",
                record.size(), voltage, voltage_register);
    device.reset();
    providers.clear();
    return voltage == voltage_register && voltage > 0 ? 0 : 1;
}
