// JSON text in and out, in the exact forms hosts already parse: the compact
// writer's one line with its line feed, and the classic reader.
#pragma once

#include <string>

#include <json/value.h>

namespace yd2010 {

// Parses [begin, end) with comments collected; false when it is not JSON.
bool parse_json(const char* begin, const char* end, Json::Value& root);

// One line, ended by a line feed.
std::string compact_json(const Json::Value& value);

}  // namespace yd2010
