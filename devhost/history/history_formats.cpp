/*
 * Writes records one at a time through one of three writers, which make_history_format() picks by
 * name. Text and JSON lines keep nothing between records and give a record that was not decoded a
 * line of its own on `out`. CSV reports such a record on `err` and leaves its row out. It also
 * remembers the columns of its header, so one writer has to serve a whole printout.
 */
#include "devhost/history/history_formats.h"

#include <set>
#include <vector>

#include "devhost/format/csv_text.h"
#include "devhost/format/json_text.h"

namespace devhost {

namespace {

class TextFormat : public HistoryFormat {
public:
    bool write(const PrintedRecord& r, std::FILE* out, std::ostream&) override {
        const std::string shown =
            r.snapshot != nullptr ? json_text(*r.snapshot) : "(not decoded: " + r.failure + ")";
        std::fprintf(out, "data id %u  %s  %s\n", static_cast<unsigned>(r.data_id), r.time.c_str(),
                     shown.c_str());
        // The line is written either way; false still makes the caller's exit status 1 for a
        // record that was not decoded.
        return r.snapshot != nullptr;
    }
};

class JsonLinesFormat : public HistoryFormat {
public:
    bool write(const PrintedRecord& r, std::FILE* out, std::ostream&) override {
        Json::Value line;
        line["data_id"] = r.data_id;
        line["time"] = r.time;
        if (r.snapshot != nullptr) {
            line["snapshot"] = *r.snapshot;
        } else {
            line["error"] = "not decoded: " + r.failure;
        }
        const std::string text = json_text(line);
        std::fputs(text.c_str(), out);
        std::fputc('\n', out);
        return r.snapshot != nullptr;
    }
};

class CsvFormat : public HistoryFormat {
public:
    bool write(const PrintedRecord& r, std::FILE* out, std::ostream& err) override {
        if (r.snapshot == nullptr) {
            err << "devhost history: data id " << r.data_id << " " << r.time
                << ": not decoded, left out: " << r.failure << "\n";
            return false;
        }
        // Empty columns_ means that no header was written yet. Records that were not decoded have
        // returned above, so they can't decide the columns.
        if (columns_.empty()) write_header(*r.snapshot, out);
        bool whole = true;
        for (const std::string& name : r.snapshot->getMemberNames()) {
            // insert() succeeds for a new name only, so a later record with the same extra member
            // returns true. The caller keeps the earlier false in its status.
            if (known_.count(name) != 0 || !unknown_.insert(name).second) continue;
            err << "devhost history: data id " << r.data_id << " " << r.time << ": \"" << name
                << "\" has no column (the header was made from the first record); print each "
                   "type with --data-id\n";
            whole = false;
        }
        std::string line = std::to_string(r.data_id) + "," + csv_field(r.time);
        // Cells follow the header's order, and a missing member leaves its cell empty so that the
        // ones after it stay in their columns: without b, columns a, b, c end in "1,,3".
        for (const std::string& name : columns_) {
            line += ',';
            if (r.snapshot->isMember(name)) line += csv_value((*r.snapshot)[name]);
        }
        line += '\n';
        std::fputs(line.c_str(), out);
        return whole;
    }

private:
    void write_header(const Json::Value& snapshot, std::FILE* out) {
        columns_ = snapshot.getMemberNames();
        known_.insert(columns_.begin(), columns_.end());
        std::string header = "data_id,time";
        // Appended, not "," + csv_field(): that insert at 0 makes GCC 12 at
        // -O3 warn -Wrestrict, falsely.
        for (const std::string& name : columns_) {
            header += ',';
            header += csv_field(name);
        }
        header += '\n';
        std::fputs(header.c_str(), out);
    }

    std::vector<std::string> columns_;
    std::set<std::string> known_;
    std::set<std::string> unknown_;  // told once each
};

}  // namespace

std::unique_ptr<HistoryFormat> make_history_format(const std::string& name) {
    if (name == "text") return std::make_unique<TextFormat>();
    if (name == "csv") return std::make_unique<CsvFormat>();
    if (name == "jsonl") return std::make_unique<JsonLinesFormat>();
    return nullptr;
}

}  // namespace devhost
