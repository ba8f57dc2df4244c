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

#include "devhost/history/history_store.h"
#include "devhost/history/record_decoder.h"

namespace devhost {

namespace {

bool whole_number(const std::string& text, unsigned long long high, unsigned long long& out) {
    if (text.empty() || text[0] == '-') return false;
    errno = 0;
    char* end = nullptr;
    const unsigned long long v = std::strtoull(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || v > high) return false;
    out = v;
    return true;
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

std::string shown(RecordDecoder& decoders, const std::optional<std::string>& type,
                  const StoredRecord& r) {
    if (!type) {
        throw std::runtime_error(
            "the history does not say which type of device stored it; give --type");
    }
    return decoders.snapshot_text(*type, r);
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

    RecordDecoder decoders(plugin_dir);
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
