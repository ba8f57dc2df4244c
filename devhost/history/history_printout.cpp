#include "devhost/history/history_printout.h"

#include <cstdint>
#include <exception>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>

#include <json/value.h>

#include "devhost/format/time_text.h"
#include "devhost/history/history_formats.h"
#include "devhost/history/history_store.h"
#include "devhost/history/history_time.h"
#include "devhost/history/record_decoder.h"

namespace devhost {

namespace {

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

// The history's file and the type it notes for each data id; nullopt after
// saying on `err` why it cannot be read.
struct OpenHistory {
    std::unique_ptr<HistoryStore> store;
    std::map<std::uint32_t, std::optional<std::string>> types;
};

std::optional<OpenHistory> open_history(const std::string& database, std::ostream& err) {
    try {
        OpenHistory h;
        h.store = std::make_unique<HistoryStore>(database, 1, HistoryStore::Access::ReadOnly);
        for (const std::uint32_t id : h.store->data_ids()) h.types[id] = h.store->device_type(id);
        return h;
    } catch (const HistoryError& e) {
        err << "devhost history: " << e.what() << "\n";
        return std::nullopt;
    }
}

// --type's plug-in is loaded before any record is read, so that a wrong
// type is named once rather than on every line.
bool type_loads(RecordDecoder& decoders, const std::string& type, std::ostream& err) {
    try {
        decoders.device(type);
        return true;
    } catch (const PluginError& e) {
        err << "devhost history: --type " << type << ": " << e.what() << "\n";
        return false;
    }
}

bool within_bounds(const HistoryArgs& args, const std::optional<PlacedTime>& placed) {
    if (!args.since && !args.until) return true;
    // A record without a time of its own is never within bounds.
    return placed && (!args.since || placed->epoch >= *args.since) &&
           (!args.until || placed->epoch <= *args.until);
}

// The records handed to it, each decoded by the plug-in of its type and
// written in the format asked for.
class RecordPrinter {
public:
    RecordPrinter(const HistoryArgs& args, const OpenHistory& history, RecordDecoder& decoders,
                  HistoryFormat& format, std::optional<std::string> only_plugin, std::FILE* out,
                  std::ostream& err)
        : args_(args),
          history_(history),
          decoders_(decoders),
          format_(format),
          only_plugin_(std::move(only_plugin)),
          out_(out),
          err_(err) {}

    void print(const StoredRecord& r) {
        const std::optional<PlacedTime> placed = place_stored_time(r.time, r.instant);
        if (!within_bounds(args_, placed)) return;
        PrintedRecord p;
        p.data_id = r.data_id;
        p.time = placed ? rfc3339_text(placed->epoch, placed->offset_seconds)
                        : (r.time.empty() ? "(no time)" : r.time);
        Json::Value snapshot;
        try {
            snapshot = shown(decoders_, type_of(r.data_id), r);
            p.snapshot = &snapshot;
        } catch (const std::exception& e) {
            p.snapshot = nullptr;
            p.failure = e.what();
        }
        if (!format_.write(p, out_, err_)) status_ = 1;
        ++printed_;
    }

    int status() const { return status_; }
    std::uint64_t printed() const { return printed_; }

private:
    // --type for every record, else what the history notes for its data
    // id, else the plug-in directory's only plug-in.
    std::optional<std::string> type_of(std::uint32_t data_id) const {
        if (args_.type) return args_.type;
        const auto noted = history_.types.find(data_id);
        if (noted != history_.types.end() && noted->second) return noted->second;
        return only_plugin_;
    }

    const HistoryArgs& args_;
    const OpenHistory& history_;
    RecordDecoder& decoders_;
    HistoryFormat& format_;
    std::optional<std::string> only_plugin_;
    std::FILE* out_;
    std::ostream& err_;
    int status_ = 0;
    std::uint64_t printed_ = 0;
};

void say_none_printed(const HistoryArgs& args, std::ostream& err) {
    err << "devhost history: " << args.database << ": no stored records"
        << (args.data_id ? " for data id " + std::to_string(*args.data_id) : std::string())
        << (args.since || args.until ? " within --since and --until" : "") << "\n";
}

}  // namespace

int history_command(const HistoryArgs& args, const std::string& default_plugin_dir, std::FILE* out,
                    std::ostream& err) {
    const std::unique_ptr<HistoryFormat> format = make_history_format(args.format);
    if (!format) {
        err << "devhost history: --format takes text, csv or jsonl, not \"" << args.format
            << "\"\n";
        return 2;
    }
    const std::optional<OpenHistory> history = open_history(args.database, err);
    if (!history) return 1;
    const std::string plugin_dir = args.plugin_dir.value_or(default_plugin_dir);
    RecordDecoder decoders(plugin_dir);
    if (args.type && !type_loads(decoders, *args.type, err)) return 1;
    RecordPrinter printer(args, *history, decoders, *format, sole_plugin(plugin_dir), out, err);
    try {
        history->store->each(args.data_id, args.last,
                             [&](const StoredRecord& r) { printer.print(r); });
    } catch (const HistoryError& e) {
        err << "devhost history: " << e.what() << "\n";
        return 1;
    }
    std::fflush(out);
    if (printer.printed() == 0) say_none_printed(args, err);
    return printer.status();
}

}  // namespace devhost
