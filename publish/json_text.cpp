#include "publish/json_text.h"

// Json::Reader and Json::FastWriter are deprecated in favour of the builder
// classes, whose output differs in detail (no trailing line feed, other
// defaults). Hosts parse the text these two produce, so they stay.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <json/reader.h>
#include <json/writer.h>

namespace yd2010 {

bool parse_json(const char* begin, const char* end, Json::Value& root) {
    Json::Reader reader;
    return reader.parse(begin, end, root, true);
}

std::string compact_json(const Json::Value& value) {
    Json::FastWriter writer;
    return writer.write(value);
}

}  // namespace yd2010
#pragma GCC diagnostic pop
