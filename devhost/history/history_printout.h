// devhost history: the stored records as the device's snapshot shows them,
// decoded by the plug-in's own conversion rather than by a copy of it.
//
//   devhost history DB [--data-id N] [--last K] [--since T] [--until T]
//                      [--format text|csv|jsonl] [--type T] [--plugin-dir DIR]
#pragma once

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
// `args` are the command line's words, as given. One line per record on `out`
// in the format asked for (history_formats.h), the stored time with its
// offset from UTC; records are read and written one at a time. Returns
// the exit status: 0 when every record was decoded, 1 when one was not or
// the file or plug-in cannot be used, 2 for a bad command line.
struct HistoryArgs {
    std::string database;
    std::optional<std::string> data_id;
    std::optional<std::string> last;
    std::optional<std::string> type;
    std::optional<std::string> plugin_dir;
    std::optional<std::string> format;  // "text" (the default), "csv" or "jsonl"
    std::optional<std::string> since;   // the first and last times printed
    std::optional<std::string> until;
};

int history_command(const HistoryArgs& args, const std::string& default_plugin_dir, std::FILE* out,
                    std::ostream& err);

}  // namespace devhost
