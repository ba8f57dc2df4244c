// CSV as devhost writes it (RFC 4180), in `devhost history --format csv`
// and the web API's history alike.
#pragma once

#include <string>

#include <json/value.h>

namespace devhost {

// Quoted when it holds a comma, a quote or a line break, its quotes doubled.
std::string csv_field(const std::string& text);

// A snapshot's value in its column: numbers as number_text writes them, a
// number that is not finite (which a spreadsheet cannot read) and null as
// an empty field, true and false, text as it is, anything else as its JSON.
std::string csv_value(const Json::Value& v);

}  // namespace devhost
