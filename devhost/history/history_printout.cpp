#include "devhost/history/history_printout.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>

#include <json/reader.h>
#include <json/writer.h>

#include "devhost/control/control_codes.h"
#include "devhost/history/history_store.h"
#include "devhost/serve/plugin_loader.h"
#include "host/device_host.h"
#include "host/smd_sp_device.h"

namespace devhost {

namespace {

constexpr int kSnapshotCapacity = 64 * 1024;

bool whole_number(const std::string& text, unsigned long long high, unsigned long long& out) {
    if (text.empty() || text[0] == '-') return false;
    errno = 0;
    char* end = nullptr;
    const unsigned long long v = std::strtoull(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || v > high) return false;
    out = v;
    return true;
}

// Each record is put into the device as a host restoring it would, and the
// snapshot is asked for as any host asks for it.
std::string decode(SMDSPDevice& device, int snapshot_code, const StoredRecord& r) {
    device.data_id_ = r.data_id;
    if (device.LoadFromCache(r.bytes.data(), static_cast<int>(r.bytes.size())) != 1) {
        throw std::runtime_error("the plug-in refused this " + std::to_string(r.bytes.size()) +
                                 "-byte record");
    }
    std::string text(kSnapshotCapacity, '\0');
    int used = 0;
    if (device.DeviceIoControl(snapshot_code, nullptr, 0, text.data(), kSnapshotCapacity, used) !=
            0 ||
        used < 0 || used > kSnapshotCapacity) {
        throw std::runtime_error("the device handed out no snapshot");
    }
    text.resize(static_cast<std::size_t>(used));
    // The device escapes every non-ASCII name; the same values are shown
    // here with their names as the operator reads them.
    Json::CharReaderBuilder reader_builder;
    std::unique_ptr<Json::CharReader> reader(reader_builder.newCharReader());
    Json::Value snapshot;
    std::string errors;
    if (!reader->parse(text.data(), text.data() + text.size(), &snapshot, &errors)) {
        throw std::runtime_error("the device's snapshot is not JSON: " + errors);
    }
    Json::StreamWriterBuilder writer;
    writer["indentation"] = "";
    writer["emitUTF8"] = true;
    return Json::writeString(writer, snapshot);
}

// A history written before devhost kept each device's type says nothing of
// it; a plug-in directory that holds a single plug-in can only mean that one.
std::optional<std::string> sole_plugin(const std::string& dir) {
    std::optional<std::string> found;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(dir, error)) {
        if (entry.path().extension() != ".so") continue;
        if (found) return std::nullopt;
        found = entry.path().stem().string();
    }
    return found;
}

// The plug-ins' devices, one per type, each with a host that keeps nothing.
class Decoders {
public:
    explicit Decoders(const std::string& plugin_dir) : plugins_(plugin_dir) {}
    ~Decoders() {
        for (auto& [type, device] : devices_) device->InstallHost(nullptr);
    }
    // Throws PluginError.
    SMDSPDevice& device(const std::string& type) {
        const auto known = devices_.find(type);
        if (known != devices_.end()) return *known->second;
        auto d = plugins_.create(type);
        d->InstallHost(&no_op_);
        return *devices_.emplace(type, std::move(d)).first->second;
    }

private:
    PluginLoader plugins_;
    // Stores, reports and checks of the cache load go nowhere: printing
    // must not change anything.
    DeviceHost no_op_;
    std::map<std::string, std::unique_ptr<SMDSPDevice>> devices_;
};

std::string shown(Decoders& decoders, const std::optional<std::string>& type,
                  const StoredRecord& r) {
    if (!type) {
        throw std::runtime_error(
            "the history does not say which type of device stored it; give --type");
    }
    const int code = snapshot_text_code(*type);
    if (code == 0)
        throw std::runtime_error("devhost knows no snapshot of a \"" + *type + "\" device");
    return decode(decoders.device(*type), code, r);
}

}  // namespace

int history_command(const HistoryArgs& args, const std::string& default_plugin_dir, std::FILE* out,
                    std::ostream& err) {
    const std::string& database = args.database;
    std::optional<std::uint32_t> data_id;
    std::int64_t last = 0;
    const std::optional<std::string>& type = args.type;  // of every record, when given
    const std::string plugin_dir = args.plugin_dir.value_or(default_plugin_dir);
    unsigned long long n = 0;
    if (args.data_id) {
        if (!whole_number(*args.data_id, 4294967295ULL, n)) {
            err << "devhost history: --data-id takes a whole number from 0 to 4294967295\n";
            return 2;
        }
        data_id = static_cast<std::uint32_t>(n);
    }
    if (args.last) {
        if (!whole_number(*args.last, 1000000000ULL, n) || n == 0) {
            err << "devhost history: --last takes a whole number of 1 or more\n";
            return 2;
        }
        last = static_cast<std::int64_t>(n);
    }

    std::vector<StoredRecord> records;
    std::map<std::uint32_t, std::optional<std::string>> types;
    try {
        HistoryStore store(database, 1, HistoryStore::Access::ReadOnly);
        records = store.read(data_id, last);
        for (const StoredRecord& r : records) {
            if (types.count(r.data_id) == 0) types[r.data_id] = store.device_type(r.data_id);
        }
    } catch (const HistoryError& e) {
        err << "devhost history: " << e.what() << "\n";
        return 1;
    }
    if (records.empty()) {
        err << "devhost history: " << database << ": no stored records"
            << (data_id ? " for data id " + std::to_string(*data_id) : std::string()) << "\n";
        return 0;
    }

    Decoders decoders(plugin_dir);
    if (type) {
        try {
            decoders.device(*type);
        } catch (const PluginError& e) {
            err << "devhost history: --type " << *type << ": " << e.what() << "\n";
            return 1;
        }
    }
    const std::optional<std::string> only_plugin = sole_plugin(plugin_dir);
    int status = 0;
    for (const StoredRecord& r : records) {
        std::string text;
        try {
            text = shown(decoders,
                         type               ? type
                         : types[r.data_id] ? types[r.data_id]
                                            : only_plugin,
                         r);
        } catch (const std::exception& e) {
            text = std::string("(not decoded: ") + e.what() + ")";
            status = 1;
        }
        std::fprintf(out, "data id %u  %s  %s\n", static_cast<unsigned>(r.data_id),
                     r.time.empty() ? "(no time)" : r.time.c_str(), text.c_str());
    }
    std::fflush(out);
    return status;
}

}  // namespace devhost
