/*
 * Makes the function that lists a record's numbers by name, going through the full JSON decode
 * only when the device's own text gives no result.
 */
#include "devhost/history/record_numbers.h"

#include "devhost/format/snapshot_numbers.h"

namespace devhost {

NumberReader record_number_reader(RecordDecoder& decoder) {
    return [&decoder](const std::string& type, const StoredRecord& record) {
        if (auto members = snapshot_number_members(decoder.device_snapshot_text(type, record)))
            return std::move(*members);
        // Not a flat object: as the thinning reads such a snapshot.
        const Json::Value values = decoder.snapshot(type, record);
        RecordNumbers numbers;
        if (!values.isObject()) return numbers;
        for (const std::string& name : values.getMemberNames()) {
            const Json::Value& v = values[name];
            // Only top-level numbers are kept: {"a":1.5,"b":true,"c":"7"} gives just a with 1.5.
            if (v.isNumeric() && !v.isBool()) numbers.emplace_back(name, v.asDouble());
        }
        return numbers;
    };
}

}  // namespace devhost
