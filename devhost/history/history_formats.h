// How `devhost history` writes each record out: text for the operator (one
// line per record, as it always was), CSV for a spreadsheet (a header with
// a column per measurement, named as the plug-in names it, unit and all
// where the name carries one) or JSON lines for a time-series loader (one
// snapshot per line). Each record is written as it comes, so that a file
// of any size prints in constant memory.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <ostream>
#include <string>

#include <json/value.h>

namespace devhost {

struct PrintedRecord {
    std::uint32_t data_id = 0;
    std::string time;             // RFC 3339, with its offset from UTC, or "(no time)"
    const Json::Value* snapshot;  // null when the record could not be decoded...
    std::string failure;          // ...and why
};

class HistoryFormat {
public:
    virtual ~HistoryFormat() = default;
    // False when the record, or part of it, could not be written out; the
    // reason then went to `err`.
    virtual bool write(const PrintedRecord& record, std::FILE* out, std::ostream& err) = 0;
};

// "text", "csv" or "jsonl"; null for any other name.
std::unique_ptr<HistoryFormat> make_history_format(const std::string& name);

}  // namespace devhost
