/*
 * Builds the full JSON form of a device from a DeviceState, and the list of such forms.
 * device_json copies the state's fields, then fills the snapshot member from helpers that each
 * walk the same snapshot or the profile's groups, and last adds the alarms and their changes. What
 * a number means (unit, group, role, whether the overview shows it) comes from value_meaning,
 * asked by name with the device's profile. The time since which an alarm stands is the one thing
 * taken from the DeviceWatch instead of the state.
 */
#include "devhost/http/device_json.h"

#include "devhost/history/history_time.h"
#include "devhost/http/alarms_json.h"
#include "devhost/profile/value_meaning.h"

namespace devhost {

namespace {

Json::Value values_json(const DeviceProfile* profile, const Json::Value& snapshot) {
    Json::Value values(Json::arrayValue);
    // A snapshot that is no object, such as null, gives an empty array, so clients find an array
    // in either case.
    if (!snapshot.isObject()) return values;
    // JsonCpp keeps an object's members sorted by name, so the values come out in that order,
    // whatever order they were stored in.
    for (auto it = snapshot.begin(); it != snapshot.end(); ++it) {
        Json::Value v;
        v["name"] = it.name();
        v["value"] = *it;
        // Only numbers are looked up in the profile. A text or a nested value gets fixed entries
        // instead, so that each element has the same four members.
        if (it->isNumeric()) {
            const ValueMeaning m = value_meaning(profile, it.name());
            v["unit"] = m.unit;
            v["group"] = m.group;
        } else {
            v["unit"] = "";
            v["group"] = "other";
        }
        values.append(v);
    }
    return values;
}

// What the page picks values for, by name: {"A": "phase voltage"}. Beside
// the values rather than in them, so that a value's own members stay what
// clients already read.
Json::Value roles_json(const DeviceProfile* profile, const Json::Value& snapshot) {
    Json::Value roles(Json::objectValue);
    if (!snapshot.isObject()) return roles;
    for (auto it = snapshot.begin(); it != snapshot.end(); ++it) {
        if (!it->isNumeric()) continue;
        const std::string role = value_meaning(profile, it.name()).role;
        // A value without a role is left out rather than given an empty one; a client must take a
        // missing name as "no role".
        if (!role.empty()) roles[it.name()] = role;
    }
    return roles;
}

// The names of the values the page's overview shows, in the snapshot's
// order, so that the full form and the compact one give the overview the
// same columns.
Json::Value overview_json(const DeviceProfile* profile, const Json::Value& snapshot) {
    Json::Value names(Json::arrayValue);
    if (!snapshot.isObject()) return names;
    for (auto it = snapshot.begin(); it != snapshot.end(); ++it) {
        if (it->isNumeric() && value_meaning(profile, it.name()).overview) names.append(it.name());
    }
    return names;
}

// The page shows the values in these, in this order.
Json::Value groups_json(const DeviceProfile* profile) {
    // An array rather than an object keyed by group: JsonCpp would sort an object's keys and lose
    // the profile's order.
    Json::Value groups(Json::arrayValue);
    for (const ValueGroup& g : value_groups(profile)) {
        Json::Value v;
        v["key"] = g.key;
        v["title"] = g.title;
        groups.append(v);
    }
    return groups;
}

}  // namespace

Json::Value device_json(const DeviceState& d, const DeviceWatch& watch) {
    Json::Value j;
    j["data_id"] = static_cast<Json::UInt64>(d.data_id);
    j["type"] = d.type;
    j["polled"] = d.polled;
    j["link"] = d.link;
    j["interval_ms"] = d.interval_ms;
    j["health"] = d.health;
    j["failed_in_a_row"] = d.failed_in_a_row;
    j["stale"] = d.stale;
    j["restored"] = d.restored;
    // An empty text becomes null, so that a client can tell "no good cycle" from a time.
    j["last_good"] = d.last_good.empty() ? Json::Value() : Json::Value(d.last_good);
    j["age_seconds"] =
        d.age_seconds ? Json::Value(static_cast<Json::Int64>(*d.age_seconds)) : Json::Value();
    j["cycles"] = static_cast<Json::UInt64>(d.cycles);
    j["errors"] = static_cast<Json::UInt64>(d.errors);
    Json::Value failures(Json::objectValue);
    // Counting starts at 1, so outcome 0 is not reported among the failures. The others are
    // written even when their count is zero.
    for (std::size_t k = 1; k < kExchangeOutcomes; ++k) {
        failures[outcome_name(static_cast<ExchangeOutcome>(k))] =
            static_cast<Json::UInt64>(d.failures[k]);
    }
    j["failures"] = failures;
    j["last_error"] = d.last_error;
    j["last_update"] = stored_time_text(d.last_update, d.last_update_instant);
    Json::Value snapshot;
    // The snapshot has its own time and cycle count because it is obtained apart from the status
    // above, so these may differ from last_update and cycles.
    snapshot["time"] = stored_time_text(d.snapshot_update);
    snapshot["cycles"] = static_cast<Json::UInt64>(d.snapshot_cycles);
    snapshot["values"] = values_json(d.profile.get(), d.snapshot);
    snapshot["groups"] = groups_json(d.profile.get());
    snapshot["roles"] = roles_json(d.profile.get(), d.snapshot);
    snapshot["overview"] = overview_json(d.profile.get(), d.snapshot);
    j["snapshot"] = snapshot;
    Json::Value alarms(Json::arrayValue);
    // The order is that of /api/v1/alarms within one device. Each key points into d.alarms, which
    // is why at() below finds its text.
    for (const auto& [key, facts] : standing_in_order(d)) {
        Json::Value a = alarm_facts_json(facts);
        a["key"] = *key;
        a["text"] = d.alarms.at(*key);
        a["since"] = watch.since(d.data_id, *key);
        alarms.append(a);
    }
    j["alarms"] = alarms;
    Json::Value changes(Json::arrayValue);
    for (const std::string& c : d.alarm_changes) changes.append(c);
    j["alarm_changes"] = changes;
    return j;
}

Json::Value devices_json(const std::vector<DeviceState>& devices, const DeviceWatch& watch) {
    // Typed as an array from the start, so that no devices gives [] and not null.
    Json::Value list(Json::arrayValue);
    for (const DeviceState& d : devices) list.append(device_json(d, watch));
    Json::Value j;
    j["devices"] = list;
    return j;
}

}  // namespace devhost
