// A request target split into its path and its query's parameters,
// percent-decoded ("+" a space, as forms send it).
#pragma once

#include <map>
#include <string>

namespace devhost {

struct UrlTarget {
    std::string path;
    std::map<std::string, std::string> query;  // the last of a repeated name
};

// False for a broken escape ("%G1", "%4").
bool parse_target(const std::string& target, UrlTarget& out);

}  // namespace devhost
