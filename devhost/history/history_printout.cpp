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

#include <json/value.h>

#include "devhost/format/time_text.h"
#include "devhost/history/history_formats.h"
#include "devhost/history/history_store.h"
#include "devhost/history/history_time.h"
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

Json::Value shown(RecordDecoder& decoders, const std::optional<std::string>& type,
                  const StoredRecord& r) {
    if (!type) {
        throw std::runtime_error(
            "the history does not say which type of device stored it; give --type");
    }
    return decoders.snapshot(*type, r);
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
        *bound = parse_time_bound(**text, bound == &since ? BoundEnd::Since : BoundEnd::Until, why);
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
    std::uint64_t printed = 0;
    const auto print = [&](const StoredRecord& r) {
        const std::optional<PlacedTime> placed = place_stored_time(r.time, r.instant);
        // A record without a time of its own is never within bounds.
        if ((since || until) &&
            (!placed || (since && placed->epoch < *since) || (until && placed->epoch > *until))) {
            return;
        }
        PrintedRecord p;
        p.data_id = r.data_id;
        p.time = placed ? rfc3339_text(placed->epoch, placed->offset_seconds)
                        : (r.time.empty() ? "(no time)" : r.time);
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
