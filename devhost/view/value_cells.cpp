#include "devhost/view/value_cells.h"

#include <map>

#include "devhost/format/json_text.h"
#include "devhost/format/number_text.h"
#include "devhost/profile/control_codes.h"
#include "devhost/profile/value_meaning.h"

namespace devhost {

namespace {

std::string value_text(const Json::Value& v) {
    if (v.type() == Json::realValue) return number_text(v.asDouble());
    if (v.isNumeric()) return json_text(v);
    if (v.isString()) return v.asString();
    return "-";
}

}  // namespace

ShownValues shown_values(const DeviceProfile* profile, const Json::Value& snapshot) {
    ShownValues shown;
    if (!snapshot.isObject()) return shown;
    const std::string time_member = snapshot_time_member(profile);
    // As the page: a value that is not a number is "other", whatever the
    // profile says of its name.
    std::map<std::string, std::vector<ValueCell>> by_group;
    for (auto it = snapshot.begin(); it != snapshot.end(); ++it) {
        if (it.name() == time_member) continue;
        const ValueMeaning m = value_meaning(profile, it.name());
        const bool number = it->isNumeric();
        by_group[number ? m.group : "other"].push_back(
            {it.name(), value_text(*it), number ? m.unit : ""});
    }
    for (const ValueGroup& g : value_groups(profile)) {
        const auto found = by_group.find(g.key);
        if (found == by_group.end()) continue;
        std::vector<ValueCell>& into = g.setting ? shown.settings : shown.readings;
        if (g.setting && shown.settings_title.empty()) shown.settings_title = g.title;
        into.insert(into.end(), found->second.begin(), found->second.end());
    }
    return shown;
}

std::string cell_text(const ValueCell& cell) {
    // The unit against its number: a column a cell, where 80 columns
    // hold two meters' readings only just.
    return cell.name + ' ' + cell.text + cell.unit;
}

}  // namespace devhost
