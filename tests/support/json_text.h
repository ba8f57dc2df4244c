// Settings written as JSON text in tests.
#pragma once

#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>

#include <json/reader.h>
#include <json/value.h>
#include <json/writer.h>

inline Json::Value json(const std::string& text) {
    Json::CharReaderBuilder builder;
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value value;
    std::string errors;
    if (!reader->parse(text.data(), text.data() + text.size(), &value, &errors)) {
        throw std::invalid_argument("bad JSON in test: " + errors + " in " + text);
    }
    return value;
}

// A value as jsoncpp's stream output writes it (as the recording host keeps it).
inline std::string streamed(const Json::Value& value) {
    std::ostringstream out;
    out << value;
    return out.str();
}
