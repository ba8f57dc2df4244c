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
#include <tuple>

#include <json/reader.h>
#include <json/writer.h>

#include "devhost/control/control_codes.h"
#include "devhost/history/history_formats.h"
#include "devhost/history/history_store.h"
#include "devhost/history/history_time.h"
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
Json::Value decode(SMDSPDevice& device, int snapshot_code, const StoredRecord& r) {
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
    return snapshot;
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

Json::Value shown(Decoders& decoders, const std::optional<std::string>& type,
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

    const std::unique_ptr<HistoryFormat> format = make_history_format(args.format.value_or("text"));
    if (!format) {
        err << "devhost history: --format takes text, csv or jsonl, not \"" << *args.format
            << "\"\n";
        return 2;
    }
    std::optional<std::int64_t> since;
    std::optional<std::int64_t> until;
    for (const auto& [option, text, bound] :
         {std::tuple{"--since", &args.since, &since}, std::tuple{"--until", &args.until, &until}}) {
        if (!*text) continue;
        std::string why;
        *bound = parse_time_bound(**text, why);
        if (!*bound) {
            err << "devhost history: " << option << ": " << why << "\n";
            return 2;
        }
    }

    std::unique_ptr<HistoryStore> store;
    std::map<std::uint32_t, std::optional<std::string>> types;
    try {
        store = std::make_unique<HistoryStore>(database, 1, HistoryStore::Access::ReadOnly);
        for (const std::uint32_t id : store->data_ids()) types[id] = store->device_type(id);
    } catch (const HistoryError& e) {
        err << "devhost history: " << e.what() << "\n";
        return 1;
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
    std::uint64_t printed = 0;
    const auto print = [&](const StoredRecord& r) {
        const std::optional<PlacedTime> placed = place_local_time(r.time);
        // A record without a time of its own is never within bounds.
        if ((since || until) &&
            (!placed || (since && placed->epoch < *since) || (until && placed->epoch > *until))) {
            return;
        }
        PrintedRecord p;
        p.data_id = r.data_id;
        p.time =
            placed ? time_with_offset(r.time, *placed) : (r.time.empty() ? "(no time)" : r.time);
        Json::Value snapshot;
        try {
            snapshot = shown(decoders,
                             type               ? type
                             : types[r.data_id] ? types[r.data_id]
                                                : only_plugin,
                             r);
            p.snapshot = &snapshot;
        } catch (const std::exception& e) {
            p.snapshot = nullptr;
            p.failure = e.what();
        }
        if (!format->write(p, out, err)) status = 1;
        ++printed;
    };
    try {
        store->each(data_id, last, print);
    } catch (const HistoryError& e) {
        err << "devhost history: " << e.what() << "\n";
        return 1;
    }
    std::fflush(out);
    if (printed == 0) {
        err << "devhost history: " << database << ": no stored records"
            << (data_id ? " for data id " + std::to_string(*data_id) : std::string())
            << (since || until ? " within --since and --until" : "") << "\n";
    }
    return status;
}

}  // namespace devhost
