/*
 * Turns a profile's JSON text into a DeviceProfile, or throws ConfigError naming the path when the
 * file cannot be read or its text does not parse. parse_device_profile hands one DeviceProfile
 * through the section readers, and the order counts: codes come before the snapshot and write
 * outcome that refer to them, and groups before the values that name them. Each section reader
 * first limits the member names it accepts, then checks what it reads as it goes, so a profile is
 * returned just when every section has passed.
 */
#include "devhost/profile/profile_reader.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <set>

#include "devhost/format/strict_json.h"
#include "devhost/profile/value_meaning.h"
#include "devhost/settings/config_reader.h"
#include "devhost/settings/controller_config.h"
#include "devhost/settings/regular_file.h"

namespace devhost {

namespace {

// Kept as 64-bit values because they are the bounds given to integer(), whose result is then
// narrowed to int; within this range the cast loses nothing.
constexpr std::int64_t kIntMin = std::numeric_limits<int>::min();
constexpr std::int64_t kIntMax = std::numeric_limits<int>::max();

std::string quoted(const std::string& s) { return "\"" + s + "\""; }

// A digit may stand anywhere but first, so "v9" passes and "9v" does not. A colon is good in a
// metric name but not in a label name, and the empty string is neither.
bool metric_name(const std::string& s, bool label) {
    if (s.empty()) return false;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        const bool letter =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || (!label && c == ':');
        if (!letter && !(i > 0 && c >= '0' && c <= '9')) return false;
    }
    return true;
}

// One of `names`, by its index; the refusal lists them all.
template <std::size_t N>
std::size_t one_of(const ConfigReader& r, const char* member, const char* const (&names)[N],
                   std::size_t fallback) {
    std::string list;
    for (const char* n : names) list += (list.empty() ? "" : ", ") + quoted(n);
    if (!r.has(member)) return fallback;
    const std::string v = r.text(member, "", ("one of " + list).c_str());
    for (std::size_t i = 0; i < N; ++i) {
        if (v == names[i]) return i;
    }
    // No return follows, so this relies on fail() not coming back; the same holds for the checks
    // below, which go on as if the value were good.
    r.fail(member, "must be one of " + list + ", not " + quoted(v));
}

ControlCodeForm code_form(const ConfigReader& r) {
    ControlCodeForm f;
    // The index becomes the enumerator, so the name tables and the enums must keep the same order:
    // "words" is index 1 and so PayloadForm::Words. The fallback 0 is Hex for both.
    f.payload = static_cast<PayloadForm>(one_of(r, "payload", kPayloadFormNames, 0));
    f.reply = static_cast<ReplyForm>(one_of(r, "reply", kReplyFormNames, 0));
    f.write = r.flag("write", false);
    f.max_values = static_cast<std::size_t>(r.integer("max_values", 0, 0, 65535, "no bound"));
    return f;
}

const Json::Value& array_member(const ConfigReader& r, const char* name, const char* expected) {
    const Json::Value& v = r.value(name);
    // A missing member arrives as null and passes. JsonCpp gives null a size of 0, so the callers'
    // loops then do nothing, and a section that needs entries must test for that itself.
    if (!v.isNull() && !v.isArray()) r.fail(name, std::string("must be ") + expected);
    return v;
}

void read_codes(const ConfigReader& root, DeviceProfile& p) {
    const ConfigReader controls = root.object("controls");
    controls.only({"codes", "other"});
    const Json::Value& codes = array_member(controls, "codes", "an array of code objects");
    for (Json::ArrayIndex i = 0; i < codes.size(); ++i) {
        const std::string at = "controls.codes[" + std::to_string(i) + "]";
        if (!codes[i].isObject()) root.fail(at, "must be an object");
        const ConfigReader c(codes[i], p.path, at, "");
        c.only({"code", "payload", "reply", "write", "max_values", "about"});
        // Asked for by has() because 0 is a code like any other here, so a fallback value could
        // not tell a missing code from a given one.
        if (!c.has("code")) c.fail("code", "is missing: the control code this entry describes");
        const int code = static_cast<int>(c.integer("code", 0, kIntMin, kIntMax));
        c.text("about", "");
        // emplace keeps the first entry and reports the second, so a repeated code is refused and
        // does not silently lose its form.
        if (!p.codes.emplace(code, code_form(c)).second)
            c.fail("code", "code " + std::to_string(code) + " is listed twice");
    }
    // Without this member p.other keeps its defaults: hex payload, hex reply, not a write, no
    // bound.
    if (controls.has("other")) {
        const ConfigReader other = controls.object("other");
        other.only({"payload", "reply", "write", "max_values", "about"});
        other.text("about", "");
        p.other = code_form(other);
    }
}

// A code named elsewhere in the profile must reply in the form its use needs.
void check_use(const ConfigReader& r, const char* member, const DeviceProfile& p, int code,
               ReplyForm needed, const char* form) {
    // Looks the code up as control_code_form does at run time, falling back to p.other, so
    // read_codes must have run. If the snapshot names code 7, controls.codes does not list it and
    // controls.other replies in hex, the profile is refused with "as controls.other" in the
    // message.
    const auto it = p.codes.find(code);
    const ControlCodeForm f = it == p.codes.end() ? p.other : it->second;
    if (f.reply != needed) {
        r.fail(member, "code " + std::to_string(code) + " must reply \"" + form +
                           "\" in controls (" +
                           (it == p.codes.end() ? "as controls.other" : "in controls.codes") +
                           "), as this use reads it");
    }
}

void read_groups(const ConfigReader& root, DeviceProfile& p) {
    const Json::Value& groups = array_member(root, "groups", "an array of {\"key\", \"title\"}");
    std::set<std::string> keys;
    for (Json::ArrayIndex i = 0; i < groups.size(); ++i) {
        const std::string at = "groups[" + std::to_string(i) + "]";
        if (!groups[i].isObject()) root.fail(at, "must be an object");
        const ConfigReader g(groups[i], p.path, at, "");
        g.only({"key", "title", "setting"});
        ValueGroup group{g.text("key", ""), g.text("title", ""), g.flag("setting", false)};
        if (group.key.empty()) g.fail("key", "must be a non-empty string");
        if (group.title.empty()) g.fail("title", "must be a non-empty string: the page shows it");
        // Values refer to a group by its key, so two groups with one key would leave it open which
        // is meant.
        if (!keys.insert(group.key).second)
            g.fail("key", "the group " + quoted(group.key) + " is listed twice");
        p.groups.push_back(std::move(group));
    }
}

// Every read and check is bounded as a Modbus read of holding registers
// is, and a check names a register that one of the reads brings.
ScanProbe read_scan(const ConfigReader& s, const std::string& path) {
    s.only({"reads", "checks"});
    ScanProbe probe;
    const Json::Value& reads = array_member(s, "reads", "an array of {\"start\", \"count\"}");
    // This refuses a missing member as well as an empty array, since null counts as empty in
    // JsonCpp.
    if (reads.empty()) s.fail("reads", "must list at least one block to read");
    for (Json::ArrayIndex i = 0; i < reads.size(); ++i) {
        const std::string at = "scan.reads[" + std::to_string(i) + "]";
        if (!reads[i].isObject()) s.fail("reads[" + std::to_string(i) + "]", "must be an object");
        const ConfigReader b(reads[i], path, at, "");
        b.only({"start", "count"});
        // The fallbacks -1 and 0 lie outside the allowed ranges 0 to 65535 and 1 to 125, so
        // finding them afterwards means that the member was not given.
        probe.reads.push_back({static_cast<int>(b.integer("start", -1, 0, 65535)),
                               static_cast<int>(b.integer("count", 0, 1, 125))});
        if (probe.reads.back().start < 0) b.fail("start", "is missing: the block's first register");
        if (probe.reads.back().count == 0)
            b.fail("count", "is missing: how many registers to read");
    }
    const Json::Value& checks = array_member(s, "checks", "an array of value checks");
    for (Json::ArrayIndex i = 0; i < checks.size(); ++i) {
        const std::string at = "scan.checks[" + std::to_string(i) + "]";
        if (!checks[i].isObject()) s.fail("checks[" + std::to_string(i) + "]", "must be an object");
        const ConfigReader c(checks[i], path, at, "");
        c.only({"name", "register", "factor", "low", "high"});
        ScanCheck check{c.text("name", ""), static_cast<int>(c.integer("register", -1, 0, 65535)),
                        c.number("factor", 1), c.number("low", 0), c.number("high", 0)};
        if (check.reg < 0) c.fail("register", "is missing: the register the value is in");
        if (check.name.empty()) c.fail("name", "must be a non-empty string: the report shows it");
        // The block's end is exclusive: start 100 with count 10 brings registers 100 to 109, so a
        // check of 109 passes and one of 110 is refused.
        const bool read =
            std::any_of(probe.reads.begin(), probe.reads.end(), [&](const ScanBlock& b) {
                return check.reg >= b.start && check.reg < b.start + b.count;
            });
        if (!read) c.fail("register", "must lie in one of scan.reads");
        // Equal bounds are allowed and accept a single value. Written as a negation so that a NaN
        // bound, for which each comparison is false, is refused too.
        if (!(check.low <= check.high)) c.fail("high", "must not be below low");
        probe.checks.push_back(std::move(check));
    }
    return probe;
}

ValueMeaning read_value(const ConfigReader& v, const std::set<std::string>& groups) {
    v.only({"unit", "group", "role", "metric", "labels", "to_base", "help", "counter", "overview"});
    ValueMeaning m;
    m.unit = v.text("unit", "");
    m.group = v.text("group", "");
    // A value without a group is refused here as well: its group is then "", and read_groups lets
    // no empty key through.
    if (groups.count(m.group) == 0)
        v.fail("group", "must be the key of one of the profile's groups");
    m.role = v.text("role", "");
    m.metric = v.text("metric", "");
    if (!metric_name(m.metric, false))
        v.fail("metric", "must be a Prometheus metric name: [a-zA-Z_:][a-zA-Z0-9_:]*");
    const ConfigReader labels = v.object("labels", "an object of label names to texts");
    if (labels.json().isObject()) {
        for (const std::string& name : labels.json().getMemberNames()) {
            // Prometheus keeps label names that begin with two underscores for its own use. rfind
            // with position 0 tests the start alone, so "a__b" is still accepted.
            if (!metric_name(name, true) || name.rfind("__", 0) == 0)
                labels.fail(name, "is no Prometheus label name: [a-zA-Z_][a-zA-Z0-9_]*");
            // A second data_id would clash with the one that tells the devices' samples apart.
            if (name == "data_id")
                labels.fail(name, "is the label devhost gives every device's samples");
            m.labels.emplace_back(name, labels.text(name.c_str(), "", "a string"));
        }
    }
    m.to_base = v.number("to_base", 1);
    // The factor scales the plug-in's unit to the metric's, so 0 would make every sample 0 and a
    // negative one would turn its sign. The negated comparison also catches NaN.
    if (!(m.to_base > 0) || !std::isfinite(m.to_base))
        v.fail("to_base", "must be a number above 0: what one of the unit is in the metric's");
    m.help = v.text("help", "");
    if (m.help.empty()) v.fail("help", "must be a non-empty string: the metric's HELP line");
    m.counter = v.flag("counter", false);
    m.overview = v.flag("overview", false);
    return m;
}

void read_values(const ConfigReader& root, DeviceProfile& p) {
    const ConfigReader values = root.object("values", "an object of value names");
    if (!values.json().isObject()) return;
    std::set<std::string> groups;
    // Taken from p.groups, so read_groups must have filled it; otherwise each value would fail its
    // group check.
    for (const ValueGroup& g : p.groups) groups.insert(g.key);
    // A family is one TYPE and one HELP: the values that share a metric
    // must agree on both and differ by their labels.
    std::map<std::string, std::pair<std::string, const ValueMeaning*>> families;
    std::set<std::pair<std::string, std::vector<std::pair<std::string, std::string>>>> series;
    std::map<std::string, std::string> energy_roles;  // role -> the value that has it
    for (const std::string& name : values.json().getMemberNames()) {
        const ConfigReader v = values.object(name.c_str());
        if (!values.json()[name].isObject()) values.fail(name, "must be an object");
        ValueMeaning m = read_value(v, groups);
        // The first value of a metric claims the family under its own name, with a null pointer
        // for now; the pointer is set at the end of this round, once the value has its final
        // place. Later values of the metric are compared with that first one.
        const auto [it, first] = families.emplace(m.metric, std::make_pair(name, nullptr));
        if (!first) {
            const ValueMeaning& other = *it->second.second;
            if (other.counter != m.counter || other.help != m.help) {
                v.fail("metric", quoted(m.metric) + " is also " + quoted(it->second.first) +
                                     "'s, with another counter or help; one metric is one kind");
            }
        }
        // Sorted so that the order of labels does not matter: {phase=a, kind=x} and {kind=x,
        // phase=a} are one series to Prometheus. m.labels itself keeps its order.
        auto sorted = m.labels;
        std::sort(sorted.begin(), sorted.end());
        // Two values of metric devhost_meter_voltage_volts may differ by phase "a" and phase "b";
        // if both say "a", the second is refused, as one scrape would hold two samples for one
        // series.
        if (!series.emplace(m.metric, sorted).second) {
            v.fail("labels", "another value has the same metric " + quoted(m.metric) +
                                 " and labels; each value needs a series of its own");
        }
        // Values with other roles may share a role freely; an energy role must belong to a
        // counter, and to one value in the profile.
        if (is_energy_role(m.role)) {
            if (!m.counter) {
                v.fail("role", quoted(m.role) +
                                   " is an energy counter's: the value must be \"counter\": true");
            }
            const auto [held, once] = energy_roles.emplace(m.role, name);
            if (!once) {
                v.fail("role", quoted(m.role) + " is also " + quoted(held->second) +
                                   "'s; the energy per hour takes one counter of each role");
            }
        }
        // m is moved from here, so the checks on it must come before. The family's pointer goes to
        // the copy in p.values, not to m, which ends with this round; std::map does not move its
        // elements when others are added, so the pointer stays good for the loop.
        const ValueMeaning& kept = p.values.emplace(name, std::move(m)).first->second;
        if (first) it->second.second = &kept;
    }
}

std::vector<int> int_list(const ConfigReader& r, const char* name) {
    const Json::Value& v = array_member(r, name, "an array of integers");
    std::vector<int> out;
    for (Json::ArrayIndex i = 0; i < v.size(); ++i) {
        // JsonCpp's isInt goes by the value: 2.0 passes, while 2.5 and numbers beyond the range of
        // int do not, so asInt below cannot fail.
        if (!v[i].isInt())
            r.fail(std::string(name) + "[" + std::to_string(i) + "]", "must be an integer");
        out.push_back(v[i].asInt());
    }
    return out;
}

SettingsShape read_settings_shape(const ConfigReader& root) {
    const ConfigReader r = root.object("settings");
    r.only({"members", "mode", "rule_file_trace", "rule_search_trace"});
    SettingsShape s;
    if (r.has("members")) {
        const ConfigReader m = r.object("members");
        for (const std::string& name : m.json().getMemberNames()) {
            const Json::Value& inner = m.json()[name];
            if (!inner.isArray())
                m.fail(name, "must be an array of the member names read inside it");
            // Indexing creates the entry even if the array is empty. That matters, because a
            // member with an empty list is known but left to the plug-in, while an absent one is
            // unknown.
            auto& list = s.members[name];
            for (Json::ArrayIndex i = 0; i < inner.size(); ++i) {
                if (!inner[i].isString() || inner[i].asString().empty())
                    m.fail(name + "[" + std::to_string(i) + "]", "must be a member name");
                list.push_back(inner[i].asString());
            }
        }
    }
    if (r.has("mode")) {
        const ConfigReader m = r.object("mode");
        m.only({"member", "default", "modes", "need_rule_file"});
        const std::string member =
            m.text("member", "", "a member path such as \"appSetting.b_mode\"");
        // For "appSetting.b_mode", of 17 characters, the dot is at 10: the first round takes 0 to
        // 9 and goes on at 11, the second finds no dot, takes the rest up to 17 and sets at to 18,
        // which ends the loop. The <= gives "a." one more round, in which the empty last name is
        // refused; an empty or missing path fails in the first round.
        for (std::size_t at = 0; at <= member.size();) {
            const std::size_t dot = std::min(member.find('.', at), member.size());
            if (dot == at)
                m.fail("member", "must be member names joined by dots, not " + quoted(member));
            s.mode_member.push_back(member.substr(at, dot - at));
            at = dot + 1;
        }
        s.default_mode = static_cast<int>(m.integer("default", 0, kIntMin, kIntMax));
        s.modes = int_list(m, "modes");
        s.modes_needing_rules = int_list(m, "need_rule_file");
        // Each mode that needs a rule file must also be in "modes", so need_rule_file without
        // modes is refused.
        for (const int mode : s.modes_needing_rules) {
            if (std::find(s.modes.begin(), s.modes.end(), mode) == s.modes.end())
                m.fail("need_rule_file", std::to_string(mode) + " is not one of the modes");
        }
    }
    s.rule_file_trace = r.text("rule_file_trace", "");
    s.rule_search_trace = r.text("rule_search_trace", "");
    return s;
}

}  // namespace

DeviceProfile parse_device_profile(const std::string& text, const std::string& path,
                                   const std::string& type) {
    Json::Value root;
    StrictJsonError error;
    StrictJsonOptions options;
    options.comments = true;
    if (!read_strict_json(text, options, root, error)) {
        // The member is put in front when the parser names one, so the message has no stray colon
        // when it does not.
        throw ConfigError(path + ": " + (error.member.empty() ? "" : error.member + ": ") +
                          error.message);
    }
    if (!root.isObject()) throw ConfigError(path + ": must be a JSON object");
    DeviceProfile p;
    p.path = path;
    const ConfigReader r(root, path, "", "");
    r.only(
        {"types", "controls", "snapshot", "write_outcome", "groups", "values", "settings", "scan"});

    const Json::Value& types = array_member(r, "types", "an array of device type names");
    for (Json::ArrayIndex i = 0; i < types.size(); ++i) {
        if (!types[i].isString() || types[i].asString().empty())
            r.fail("types[" + std::to_string(i) + "]", "must be a device type name");
        p.types.push_back(types[i].asString());
    }
    // A profile copied beside the wrong plug-in is caught here, before its codes are read. A
    // missing or empty list fails too, since the type is then not found.
    if (std::find(p.types.begin(), p.types.end(), type) == p.types.end())
        r.fail("types", "must list " + quoted(type) + ", the type whose plug-in it is beside");

    // Must come before the snapshot and write outcome below: check_use looks into p.codes and
    // p.other, and would otherwise judge by the default hex reply.
    read_codes(r, p);
    if (r.has("snapshot")) {
        const ConfigReader s = r.object("snapshot");
        s.only({"code", "time_member"});
        if (!s.has("code")) s.fail("code", "is missing: the code that gives the snapshot as text");
        p.snapshot_text_code = static_cast<int>(s.integer("code", 0, kIntMin, kIntMax));
        // snapshot_text_code is a plain int in which 0 stands for none, so a profile that gave 0
        // would look as if it had no snapshot.
        if (p.snapshot_text_code == 0) s.fail("code", "must not be 0, which means none");
        check_use(s, "code", p, p.snapshot_text_code, ReplyForm::Text, "text");
        p.snapshot_time_member = s.text("time_member", "");
    }
    if (r.has("write_outcome")) {
        const ConfigReader w = r.object("write_outcome");
        w.only({"code"});
        if (!w.has("code")) w.fail("code", "is missing: the code that gives the write's outcome");
        // Here 0 is allowed, because the field is an optional and its absence is not marked by a
        // number.
        p.write_outcome_code = static_cast<int>(w.integer("code", 0, kIntMin, kIntMax));
        check_use(w, "code", p, *p.write_outcome_code, ReplyForm::WriteOutcome, "write_outcome");
    }
    read_groups(r, p);
    read_values(r, p);
    // Both optionals stay empty when their section is absent, which is not the same as a section
    // that is there but empty: an empty scan is refused for its missing reads.
    if (r.has("settings")) p.settings = read_settings_shape(r);
    if (r.has("scan")) p.scan = read_scan(r.object("scan"), p.path);
    return p;
}

DeviceProfile read_device_profile(const std::string& path, const std::string& type) {
    std::string why;
    const auto text = read_regular_file(path, why);
    // An unreadable file gives the same exception type as a bad one, so a caller handles both in
    // one place.
    if (!text) throw ConfigError(path + ": cannot be read: " + why);
    return parse_device_profile(*text, path, type);
}

}  // namespace devhost
