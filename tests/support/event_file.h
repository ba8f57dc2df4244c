// The events devhost writes with --events FILE: one JSON object a line. A
// line still being written does not parse and is left out.
#pragma once

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <json/json.h>

inline std::vector<Json::Value> events_in_file(const std::string& path) {
    std::vector<Json::Value> out;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        Json::Value e;
        std::istringstream l(line);
        std::string errors;
        if (Json::parseFromStream(Json::CharReaderBuilder(), l, &e, &errors)) out.push_back(e);
    }
    return out;
}
