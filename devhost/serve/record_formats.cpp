#include "devhost/serve/record_formats.h"

#include <map>

namespace devhost {

std::optional<RecordFormat> record_format_of(const std::string& device_type) {
    // The YD2010 record: data id, registers 0 to 40 and 782 to 787, time.
    static const std::map<std::string, RecordFormat> formats = {
        {"yd2010", {5156, 105}},
    };
    const auto it = formats.find(device_type);
    if (it == formats.end()) return std::nullopt;
    return it->second;
}

}  // namespace devhost
