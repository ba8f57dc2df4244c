// devhost history: the stored records as the device's snapshot shows them,
// decoded by the plug-in's own conversion rather than by a copy of it.
//
//   devhost history DB [--data-id N] [--last K] [--since T] [--until T]
//                      [--format text|csv|jsonl] [--type T] [--plugin-dir DIR]
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace devhost {

// Each record is decoded by the plug-in of the type that the history notes
// for its data id, or of `--type` for every record. A history written before
// devhost noted types is decoded by the plug-in directory's only plug-in.
//
// `args` are the command line's, checked and typed by it. One line per
// record on `out` in the format asked for (history_formats.h), the stored
// time with its offset from UTC; records are read and written one at a
// time. Returns the exit status: 0 when every record was decoded, 1 when
// one was not or the file or plug-in cannot be used, 2 for a format it
// does not know.
struct HistoryArgs {
    std::string database;
    std::optional<std::uint32_t> data_id;
    std::int64_t last = 0;  // each device's newest this many; 0 for all
    std::optional<std::string> type;
    std::optional<std::string> plugin_dir;
    std::string format = "text";  // "text", "csv" or "jsonl"
    // The first and last seconds since the epoch printed, as
    // parse_time_bound reads them (history_time.h).
    std::optional<std::int64_t> since;
    std::optional<std::int64_t> until;
};

int history_command(const HistoryArgs& args, const std::string& default_plugin_dir, std::FILE* out,
                    std::ostream& err);

}  // namespace devhost
