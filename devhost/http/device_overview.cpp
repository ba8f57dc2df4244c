/*
 * Makes the short form of a device for the overview, reads the query that asks for it, and puts
 * together the reply. parse_overview_query turns the view and full parameters into an
 * OverviewQuery; the ids in its full list are then what devices_overview_json expects. That method
 * goes through the devices once, adding a short row for each and, for those asked in full, also
 * the form device_json gives.
 */
#include "devhost/http/device_overview.h"

#include <algorithm>

#include "devhost/history/history_time.h"
#include "devhost/http/device_json.h"
#include "devhost/http/url_query.h"
#include "devhost/profile/value_meaning.h"

namespace devhost {

namespace {

// The values the profile shows in the overview, by name.
Json::Value key_values_json(const DeviceState& d) {
    Json::Value values(Json::arrayValue);
    if (!d.snapshot.isObject()) return values;
    for (auto it = d.snapshot.begin(); it != d.snapshot.end(); ++it) {
        if (!it->isNumeric()) continue;
        const ValueMeaning m = value_meaning(d.profile.get(), it.name());
        // The profile's overview flag alone decides what is shown; the role is passed on without
        // being tested.
        if (!m.overview) continue;
        Json::Value v;
        v["name"] = it.name();
        v["role"] = m.role;
        v["value"] = *it;
        v["unit"] = m.unit;
        values.append(v);
    }
    return values;
}

}  // namespace

Json::Value device_overview_json(const DeviceState& d) {
    Json::Value j;
    j["data_id"] = static_cast<Json::UInt64>(d.data_id);
    j["type"] = d.type;
    j["polled"] = d.polled;
    j["health"] = d.health;
    j["stale"] = d.stale;
    j["restored"] = d.restored;
    j["last_good"] = d.last_good.empty() ? Json::Value() : Json::Value(d.last_good);
    j["age_seconds"] =
        d.age_seconds ? Json::Value(static_cast<Json::Int64>(*d.age_seconds)) : Json::Value();
    j["last_update"] = stored_time_text(d.last_update, d.last_update_instant);
    // Only the number of alarms is given here; their texts and facts are in the full form.
    j["alarm_count"] = static_cast<Json::UInt64>(d.alarms.size());
    j["key_values"] = key_values_json(d);
    return j;
}

bool parse_overview_query(const std::map<std::string, std::string>& query, OverviewQuery& out,
                          std::string& why) {
    // Clears what an earlier call may have left. After a false return, out can be partly filled,
    // so it is to be used only on true.
    out = OverviewQuery{};
    for (const auto& [name, value] : query) {
        if (name == "view") {
            if (value != "overview") {
                why = "view is \"overview\" (or left out for every device in full), not \"" +
                      value + "\"";
                return false;
            }
            out.overview = true;
        } else if (name == "full") {
            std::size_t from = 0;
            // For "12,13" the first round reads 12 and sets from to 3; the second finds no comma,
            // takes the size 5 as the end, reads 13 and sets from to 6, which ends the loop. An
            // empty value skips the loop and names no device. After a trailing comma, as in "12,",
            // from equals the size, so the empty piece is still handed to data_id_of.
            while (from <= value.size() && !value.empty()) {
                const std::size_t comma = std::min(value.find(',', from), value.size());
                std::uint32_t id = 0;
                if (!data_id_of(value.substr(from, comma - from), id)) {
                    why = "full is data ids 0 to 4294967295 between commas (full=12,13), not \"" +
                          value + "\"";
                    return false;
                }
                out.full.push_back(id);
                from = comma + 1;
            }
        }
        // Any other name is left alone, as the plain list always left it
        // (a client's cache-buster).
    }
    // This can only be checked after the loop: the map is sorted by name, so full is met before
    // view.
    if (!out.full.empty() && !out.overview) {
        why = "full goes with view=overview: without it every device is in full";
        return false;
    }
    return true;
}

Json::Value devices_overview_json(const std::vector<DeviceState>& devices,
                                  const std::vector<std::uint32_t>& full,
                                  const DeviceWatch& watch) {
    Json::Value rows(Json::arrayValue);
    Json::Value cards(Json::arrayValue);
    for (const DeviceState& d : devices) {
        rows.append(device_overview_json(d));
        // The cards follow the order of the devices, not that of the query. An id given twice
        // yields no second card for a device, and an id that no device has is passed over without
        // an error.
        if (std::find(full.begin(), full.end(), d.data_id) != full.end()) {
            cards.append(device_json(d, watch));
        }
    }
    Json::Value j;
    j["view"] = "overview";
    j["devices"] = rows;
    j["full"] = cards;
    return j;
}

}  // namespace devhost
