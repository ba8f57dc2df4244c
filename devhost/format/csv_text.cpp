/*
 * Builds one field at a time; joining fields with commas and ending the row is left to the caller.
 */
#include "devhost/format/csv_text.h"

#include <cmath>

#include "devhost/format/json_text.h"
#include "devhost/format/number_text.h"

namespace devhost {

// Text such as a"b comes out as "a""b", while a plain ab is returned unchanged.
std::string csv_field(const std::string& text) {
    if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
    std::string quoted = "\"";
    for (const char c : text) {
        if (c == '"') quoted += '"';
        quoted += c;
    }
    return quoted + "\"";
}

std::string csv_value(const Json::Value& v) {
    switch (v.type()) {
        case Json::nullValue:
            return "";
        case Json::booleanValue:
            return v.asBool() ? "true" : "false";
        case Json::intValue:
            return std::to_string(v.asLargestInt());
        case Json::uintValue:
            return std::to_string(v.asLargestUInt());
        case Json::realValue:
            return std::isfinite(v.asDouble()) ? number_text(v.asDouble()) : "";
        case Json::stringValue:
            return csv_field(v.asString());
        case Json::arrayValue:
        case Json::objectValue:
            break;
    }
    // Arrays and objects get here; their JSON may hold commas and quotes, so [1,2] must be quoted
    // to stay one column.
    return csv_field(json_text(v));
}

}  // namespace devhost
