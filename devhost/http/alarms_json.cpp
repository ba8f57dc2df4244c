/*
 * Turns alarms into the API's JSON, both those that stand now and the changes in the log.
 * standing_in_order pairs a device's alarms with their facts and sorts them; alarms_json merges
 * these lists across the devices, sorts once more and adds what only the device knows, such as
 * text and unit. Standing alarms and changes both go through alarm_facts_json, so the members they
 * share have one form. The intermediate lists hold pointers into the DeviceState objects, which
 * must therefore stay unchanged while a list is in use.
 */
#include "devhost/http/alarms_json.h"

#include <algorithm>

#include "devhost/format/time_text.h"
#include "devhost/profile/value_meaning.h"

namespace devhost {

Json::Value alarm_facts_json(const AlarmFacts& facts) {
    Json::Value j;
    j["id"] = facts.id;
    j["signal"] = facts.signal;
    j["level"] = facts.level ? Json::Value(*facts.level) : Json::Value();
    j["value"] = facts.value ? Json::Value(*facts.value) : Json::Value();
    j["raised"] = local_rfc3339(facts.raised);
    j["restored"] = facts.restored;
    return j;
}

std::vector<std::pair<const std::string*, AlarmFacts>> standing_in_order(const DeviceState& d) {
    std::vector<std::pair<const std::string*, AlarmFacts>> out;
    for (const auto& alarm : d.alarms) {
        // An alarm with no entry in alarm_facts is still listed, with default facts, so the result
        // has one entry for each alarm in d.alarms.
        const auto f = d.alarm_facts.find(alarm.first);
        out.emplace_back(&alarm.first, f == d.alarm_facts.end() ? AlarmFacts{} : f->second);
    }
    std::stable_sort(out.begin(), out.end(),
                     [](const auto& a, const auto& b) { return more_urgent(a.second, b.second); });
    return out;
}

Json::Value alarms_json(const std::vector<DeviceState>& devices, const AlarmLog::Latest& changes) {
    struct Standing {
        const DeviceState* device;
        const std::string* key;
        AlarmFacts facts;
    };
    std::vector<Standing> all;
    for (const DeviceState& d : devices) {
        // The key points into d.alarms, not into the temporary vector, so it outlives this loop;
        // the facts do belong to the temporary and are moved out.
        for (auto& [key, facts] : standing_in_order(d)) all.push_back({&d, key, std::move(facts)});
    }
    // Across devices, in the order of the devices where nothing else tells.
    std::stable_sort(all.begin(), all.end(), [](const Standing& a, const Standing& b) {
        return more_urgent(a.facts, b.facts);
    });
    Json::Value standing(Json::arrayValue);
    for (const Standing& s : all) {
        Json::Value a = alarm_facts_json(s.facts);
        a["data_id"] = static_cast<Json::UInt64>(s.device->data_id);
        a["key"] = *s.key;
        // The key was taken from this same map, so at() finds it.
        a["text"] = s.device->alarms.at(*s.key);
        a["unit"] = value_meaning(s.device->profile.get(), s.facts.signal).unit;
        standing.append(a);
    }
    Json::Value list(Json::arrayValue);
    for (const AlarmChange& c : changes.changes) {
        Json::Value a = alarm_facts_json(c.facts);
        a["seq"] = static_cast<Json::UInt64>(c.seq);
        a["data_id"] = static_cast<Json::UInt64>(c.data_id);
        a["change"] = c.raised ? "raised" : "cleared";
        a["cleared"] = c.cleared ? Json::Value(local_rfc3339(*c.cleared)) : Json::Value();
        list.append(a);
    }
    Json::Value j;
    j["standing"] = standing;
    j["changes"] = list;
    j["changes_total"] = static_cast<Json::UInt64>(changes.total);
    j["changes_dropped"] = static_cast<Json::UInt64>(changes.dropped);
    j["changes_kept"] = static_cast<Json::UInt64>(changes.kept);
    return j;
}

}  // namespace devhost
