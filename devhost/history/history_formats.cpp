#include "devhost/history/history_formats.h"

#include <charconv>
#include <set>
#include <vector>

#include <json/writer.h>

namespace devhost {

namespace {

// RFC 3339's form, which time-series loaders read: a T between date and time.
std::string rfc3339(std::string time) {
    if (time.size() > 10 && time[10] == ' ') time[10] = 'T';
    return time;
}

std::string compact(const Json::Value& v) {
    Json::StreamWriterBuilder writer;
    writer["indentation"] = "";
    writer["emitUTF8"] = true;
    return Json::writeString(writer, v);
}

class TextFormat : public HistoryFormat {
public:
    bool write(const PrintedRecord& r, std::FILE* out, std::ostream&) override {
        const std::string shown =
            r.snapshot != nullptr ? compact(*r.snapshot) : "(not decoded: " + r.failure + ")";
        std::fprintf(out, "data id %u  %s  %s\n", static_cast<unsigned>(r.data_id), r.time.c_str(),
                     shown.c_str());
        return r.snapshot != nullptr;
    }
};

class JsonLinesFormat : public HistoryFormat {
public:
    bool write(const PrintedRecord& r, std::FILE* out, std::ostream&) override {
        Json::Value line;
        line["data_id"] = r.data_id;
        line["time"] = rfc3339(r.time);
        if (r.snapshot != nullptr) {
            line["snapshot"] = *r.snapshot;
        } else {
            line["error"] = "not decoded: " + r.failure;
        }
        const std::string text = compact(line);
        std::fputs(text.c_str(), out);
        std::fputc('\n', out);
        return r.snapshot != nullptr;
    }
};

// RFC 4180: a field with a comma, a quote or a line break is quoted, its
// quotes doubled.
std::string csv_field(const std::string& text) {
    if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
    std::string quoted = "\"";
    for (const char c : text) {
        if (c == '"') quoted += '"';
        quoted += c;
    }
    return quoted + "\"";
}

// A value as a spreadsheet reads it: numbers as the shortest text that
// reads back the same, text as it is.
std::string csv_value(const Json::Value& v) {
    if (v.isNull()) return "";
    if (v.isBool()) return v.asBool() ? "true" : "false";
    if (v.isInt64()) return std::to_string(v.asInt64());
    if (v.isUInt64()) return std::to_string(v.asUInt64());
    if (v.isDouble()) {
        char buf[32];
        const auto end = std::to_chars(buf, buf + sizeof buf, v.asDouble()).ptr;
        return std::string(buf, end);
    }
    if (v.isString()) return csv_field(v.asString());
    return csv_field(compact(v));
}

class CsvFormat : public HistoryFormat {
public:
    bool write(const PrintedRecord& r, std::FILE* out, std::ostream& err) override {
        if (r.snapshot == nullptr) {
            err << "devhost history: data id " << r.data_id << " " << r.time
                << ": not decoded, left out: " << r.failure << "\n";
            return false;
        }
        if (columns_.empty()) write_header(*r.snapshot, out);
        bool whole = true;
        for (const std::string& name : r.snapshot->getMemberNames()) {
            if (known_.count(name) != 0 || !unknown_.insert(name).second) continue;
            err << "devhost history: data id " << r.data_id << " " << r.time << ": \"" << name
                << "\" has no column (the header was made from the first record); print each "
                   "type with --data-id\n";
            whole = false;
        }
        std::string line = std::to_string(r.data_id) + "," + csv_field(rfc3339(r.time));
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
        for (const std::string& name : columns_) header += "," + csv_field(name);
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
