#include "alarm/rule_checks.h"

#include <iostream>

namespace yd2010 {

bool edited_signal_id(const std::string& id, std::string& edited) {
    if (id.size() < 9) return false;
    edited = id;
    edited[3] = '6';
    edited[8] = '1';
    return true;
}

void check_ai_rules(const AiMap& ai_map, Json::Value& snapshot, const Clock& now,
                    SMDVDevice& host) {
    for (const auto& [key, signal] : ai_map) {
        const std::string id = signal.first;
        const std::string name = signal.second;
        std::string edited;
        if (!edited_signal_id(id, edited)) continue;
        // The inserting lookup: a name the snapshot lacks stands in it as null afterwards.
        const Json::Value& value = snapshot[key];
        if (!value.isNumeric()) continue;
        host.CheckThreshold(edited, name, value.asFloat(), 1);
        check_ao_report(host.ao_setting_map_, edited, id, value.asFloat(), now, host);
    }
}

namespace {

// The cycle's trace lines go out in one write, also when a host call throws
// half-way: the lines of the rules checked so far, as one write per rule
// would have left them.
class LinesWritten {
public:
    explicit LinesWritten(MobileRules& rules) : rules_(rules) { rules_.begin_lines(); }
    ~LinesWritten() {
        const std::string_view lines = rules_.lines();
        if (!lines.empty())
            std::cout.write(lines.data(), static_cast<std::streamsize>(lines.size()));
    }
    LinesWritten(const LinesWritten&) = delete;
    LinesWritten& operator=(const LinesWritten&) = delete;

private:
    MobileRules& rules_;
};

// What the cycle found in the maps is not kept beyond it.
class EntriesForgotten {
public:
    explicit EntriesForgotten(MobileEntries& entries) : entries_(entries) {}
    ~EntriesForgotten() { entries_.forget(); }
    EntriesForgotten(const EntriesForgotten&) = delete;
    EntriesForgotten& operator=(const EntriesForgotten&) = delete;

private:
    MobileEntries& entries_;
};

}  // namespace

void check_alarm_rules(const MobileMaps& maps, Json::Value& snapshot,
                       const SnapshotNumbers& numbers, SMDVDevice& host) {
    MobileRules& parsed = maps.parsed;
    parsed.find_values(snapshot);
    const MobileEntryMaps entry_maps{host.alarm_level_map_, host.alarm_value_map_, maps.codes,
                                     maps.names};
    MobileEntries& entries = parsed.find_entries(entry_maps);
    const EntriesForgotten forgotten(entries);
    const LinesWritten written(parsed);
    for (MobileRule& r : parsed.rules()) {
        const std::size_t i = r.id_slot;
        const int level = entries.levels.at(entry_maps.levels, i, r.alarm_id);
        // The inserting lookup where the walk found nothing: a name the
        // snapshot lacks stands in it as null afterwards.
        const Measured value =
            r.number >= 0 ? Measured{nullptr, numbers.at(r.number)}
                          : Measured{r.value != nullptr ? r.value : &snapshot[r.data_name], 0.0};
        const float threshold = entries.thresholds.at(entry_maps.thresholds, i, r.alarm_id);
        parsed.value_text(r, value);
        parsed.trace(r, level, threshold);

        if (level == 0) continue;
        // A measurement that does not exist is no reason to raise an alarm.
        if (!value.numeric()) continue;

        const std::string& alarm_text =
            parsed.alarm_text(r, entries.codes.at(entry_maps.codes, i, r.alarm_id));
        if (r.comparison == Comparison::None) continue;
        const std::string& name = entries.names.at(entry_maps.names, i, r.alarm_id);
        const MobileEntryMaps::Shapes before = entry_maps.shapes();
        host.CheckThresholdBool(level, r.alarm_id, r.alarm_id, name, alarm_text,
                                compared(r.comparison, value, threshold), 1);
        // A host that reshaped a map may have freed what was found in it:
        // the rest of the cycle looks every entry up.
        if (entry_maps.shapes() != before) entries.forget();
    }
}

}  // namespace yd2010
