// A request target split into its path and its query's parameters,
// percent-decoded ("+" a space, as forms send it).
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace devhost {

struct UrlTarget {
    std::string path;
    std::map<std::string, std::string> query;  // the last of a repeated name
};

// False for a broken escape ("%G1", "%4").
bool parse_target(const std::string& target, UrlTarget& out);

// A data id as a path or a parameter gives it ("12" of
// "/api/v1/devices/12"): decimal digits only, 0 to 4294967295.
bool data_id_of(const std::string& text, std::uint32_t& id);

}  // namespace devhost
