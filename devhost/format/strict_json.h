// JSON read strictly, for what an operator or a client hands devhost: one
// document and nothing after it, each member once, numbers only as JSON
// writes them, none beyond what a double holds or so small that it would
// silently become 0. jsoncpp's own defaults take the last of two members of
// one name, ignore what follows the document and read 01, +1 and 1.; a
// setting would then differ from what its author meant without a word.
#pragma once

#include <string>
#include <string_view>

#include <json/value.h>

namespace devhost {

struct StrictJsonOptions {
    bool comments = false;      // "//" and "/* */", for files that people write
    unsigned max_depth = 1000;  // past it the text is refused, not recursed into
};

struct StrictJsonError {
    std::string member;   // where: "devices[0].interval_ms"; "" for the whole text
    std::string message;  // what was expected
};

// The document, or false with `error` set.
bool read_strict_json(std::string_view text, const StrictJsonOptions& options, Json::Value& out,
                      StrictJsonError& error);

}  // namespace devhost
