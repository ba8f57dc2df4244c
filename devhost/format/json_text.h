// JSON as devhost writes it, in every output alike: compact, members in the
// order jsoncpp keeps them (by name), text beyond ASCII as UTF-8, numbers as
// number_text writes them. JSON has no NaN or infinity: such a number is
// written as null.
#pragma once

#include <string>
#include <string_view>

#include <json/value.h>

namespace devhost {

std::string json_text(const Json::Value& value);
void append_json(std::string& out, const Json::Value& value);
// A JSON string of `text`, quoted, with the escapes jsoncpp writes.
void append_json_string(std::string& out, std::string_view text);

}  // namespace devhost
