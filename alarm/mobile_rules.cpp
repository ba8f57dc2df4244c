/*
 * Turns the rule map into parsed rules and gives them their measurements, texts and trace lines
 * cycle by cycle. follow() parses changed entries and rebuilds two indexes, by data name and by
 * alarm id; find_values() walks the first beside the snapshot. Within a cycle value_text() has to
 * run before alarm_text() and trace() for a rule, as both build on the text and flags it leaves
 * there.
 */
#include "alarm/mobile_rules.h"

#include <algorithm>
#include <charconv>
#include <cstring>

#include "meter/name_compare.h"

namespace yd2010 {

Comparison comparison_named(std::string_view word) {
    if (word == "upper") return Comparison::Upper;
    if (word == "lower") return Comparison::Lower;
    if (word == "equal") return Comparison::Equal;
    if (word == "notequal") return Comparison::NotEqual;
    return Comparison::None;
}

namespace {

template <class Left, class Right>
bool compared_as(Comparison c, const Left& left, const Right& right) {
    switch (c) {
        case Comparison::Upper:
            return left > right;
        case Comparison::Lower:
            return left < right;
        case Comparison::Equal:
            return left == right;
        case Comparison::NotEqual:
            return left != right;
        case Comparison::None:
            return false;
    }
    return false;
}

}  // namespace

bool compared(Comparison c, const Measured& value, float threshold) {
    // Widening does not restore the decimal: a threshold of 0.1 becomes 0.100000001490116, so a
    // measured 0.1 is lower than it, not equal.
    const double t = static_cast<double>(threshold);
    // jsoncpp compares two reals by their doubles: the same without
    // building the threshold's value.
    if (value.member == nullptr) return compared_as(c, value.number, t);
    if (value.member->type() == Json::realValue) return compared_as(c, value.member->asDouble(), t);
    // jsoncpp orders values of different types by type first: an integer member 500 counts as
    // lower than 230.0, because intValue comes before realValue.
    return compared_as(c, *value.member, Json::Value(t));
}

namespace {

void parse(MobileRule& r, const std::string& key, const std::string& rule,
           const SnapshotNumbers& numbers) {
    // Clears the kept flags as well, so no text written for the slot's former rule is reused.
    r = MobileRule{};
    r.key = key;
    r.rule = rule;
    r.parsed = true;
    r.data_name = key.substr(0, key.find('_'));
    r.data_prefix = name_prefix(r.data_name);
    r.number = numbers.index_of(r.data_name);
    const auto comma = rule.find(',');
    r.alarm_id = rule.substr(0, comma);
    r.word = comma == std::string::npos ? rule : rule.substr(comma + 1);
    r.comparison = comparison_named(r.word);
}

// Bits are compared instead of doubles so that an unchanged NaN matches itself, while 0.0 and
// -0.0, whose texts differ, stay apart.
std::uint64_t bits_of(double d) {
    std::uint64_t bits = 0;
    std::memcpy(&bits, &d, sizeof bits);
    return bits;
}

// The bits a number's text is kept by; false for what has no such bits (a
// text, an array, an object), which is written each time.
bool value_key(const Measured& m, Json::ValueType& type, std::uint64_t& bits) {
    if (m.member == nullptr) {
        type = Json::realValue;
        bits = bits_of(m.number);
        return true;
    }
    const Json::Value& v = *m.member;
    type = v.type();
    switch (type) {
        case Json::nullValue:
            // The type is part of the key: null, integer 0 and real 0.0 share these bits but read
            // "null", "0" and "0.0".
            bits = 0;
            return true;
        case Json::intValue:
            bits = static_cast<std::uint64_t>(v.asLargestInt());
            return true;
        case Json::uintValue:
            bits = v.asLargestUInt();
            return true;
        case Json::realValue:
            bits = bits_of(v.asDouble());
            return true;
        default:
            return false;
    }
}

}  // namespace

void MobileRules::follow(const std::map<std::string, std::string>& rules,
                         const SnapshotNumbers& numbers) {
    // A shorter map can leave the remaining entries as they were, yet by_name_ would still hold
    // indexes past the new end.
    bool changed = rules_.size() != rules.size();
    rules_.resize(rules.size());
    std::size_t i = 0;
    for (const auto& [key, rule] : rules) {
        MobileRule& r = rules_[i++];
        // Slots are compared by position, so an entry inserted in the middle has those after it
        // parsed again. `parsed` tells a new slot from an entry with empty key and text.
        if (r.parsed && r.key == key && r.rule == rule) continue;
        parse(r, key, rule, numbers);
        changed = true;
    }
    if (!changed) return;
    by_name_.clear();
    for (std::size_t k = 0; k < rules_.size(); ++k) {
        if (rules_[k].number < 0) by_name_.push_back(k);
    }
    // find_values() only moves forward, so these rules must come in the byte order of the
    // snapshot's members.
    std::stable_sort(by_name_.begin(), by_name_.end(), [this](std::size_t a, std::size_t b) {
        return rules_[a].data_name < rules_[b].data_name;
    });
    ids_.clear();
    for (const MobileRule& r : rules_) ids_.push_back(r.alarm_id);
    std::sort(ids_.begin(), ids_.end());
    ids_.erase(std::unique(ids_.begin(), ids_.end()), ids_.end());
    // Rules with the same alarm id share a slot: ids "b", "a", "b" give the list "a", "b" and the
    // slots 1, 0, 1.
    for (MobileRule& r : rules_) {
        r.id_slot = static_cast<std::size_t>(
            std::lower_bound(ids_.begin(), ids_.end(), r.alarm_id) - ids_.begin());
    }
}

void MobileRules::find_values(const Json::Value& snapshot) {
    for (MobileRule& r : rules_) r.value = nullptr;
    if (by_name_.empty() || snapshot.type() != Json::objectValue) return;
    auto at = snapshot.begin();
    const auto end = snapshot.end();
    if (at == end) return;
    // The member at `at`, read once however many rules it is compared with.
    std::string_view name;
    std::uint64_t prefix = 0;
    const auto read = [&] {
        const char* name_end = nullptr;
        const char* key = at.memberName(&name_end);
        name = std::string_view(key, static_cast<std::size_t>(name_end - key));
        prefix = name_prefix(name);
    };
    read();
    for (const std::size_t i : by_name_) {
        MobileRule& r = rules_[i];
        for (;;) {
            // Breaking leaves `at` in place, so a next rule with the same name finds the same
            // member. With members Ia and Ua, a rule on Ib passes Ia, stops at Ua and keeps null;
            // a rule on Ua then matches there at once.
            if (prefix > r.data_prefix) break;
            if (prefix == r.data_prefix) {
                const int order = name.compare(r.data_name);
                if (order == 0) r.value = &*at;
                if (order >= 0) break;
            }
            if (++at == end) return;
            read();
        }
    }
}

const std::string& MobileRules::value_text(MobileRule& r, const Measured& value) {
    Json::ValueType type{};
    std::uint64_t bits = 0;
    const bool keyed = value_key(value, type, bits);
    if (keyed && r.value_kept && r.value_type == type && r.value_bits == bits) {
        return r.value_text;
    }
    r.value_text.clear();
    if (value.member == nullptr) {
        values_.append_real(r.value_text, value.number);
    } else {
        values_.append(r.value_text, *value.member);
    }
    r.value_kept = keyed;
    r.value_type = type;
    r.value_bits = bits;
    r.line_kept = false;
    r.alarm_kept = false;
    return r.value_text;
}

const std::string& MobileRules::alarm_text(MobileRule& r, const std::string& code) {
    // The tail needs no comparison: value_text() clears alarm_kept whenever it rewrites the value,
    // so equal length and an equal code in front prove the whole text.
    const bool kept = r.alarm_kept && r.alarm_text.size() == code.size() + r.value_text.size() &&
                      std::memcmp(r.alarm_text.data(), code.data(), code.size()) == 0;
    if (!kept) {
        r.alarm_text.assign(code).append(r.value_text);
        r.alarm_kept = true;
    }
    return r.alarm_text;
}

void MobileRules::trace(MobileRule& r, int level, float threshold) {
    std::uint32_t bits = 0;
    std::memcpy(&bits, &threshold, sizeof bits);
    if (!r.value_kept || !r.line_kept || r.line_level != level || r.threshold_bits != bits) {
        char level_text[16];
        const char* level_end =
            std::to_chars(level_text, level_text + sizeof level_text, level).ptr;
        r.line.assign("dataName:").append(r.data_name).append(" alarmId:").append(r.alarm_id);
        r.line.append(" alarmComp:").append(r.word).append(" level:");
        r.line.append(level_text, static_cast<std::size_t>(level_end - level_text))
            .append(" realvalue:")
            .append(r.value_text);
        r.line.append(" vs ");
        thresholds_.append(r.line, threshold);
        r.line += '\n';
        r.line_kept = true;
        r.line_level = level;
        r.threshold_bits = bits;
        r.line_placed = false;
    }
    const std::size_t end = lines_end_ + r.line.size();
    // The line stays where it is if it is unchanged, starts at the same offset and was not cut
    // off. With 60-byte lines at 0, 60 and 120, a change to the second cuts the buffer to 60 and
    // appends; the third would end at 180, past the 120 bytes now there, and is appended again.
    if (r.line_placed && r.line_at == lines_end_ && end <= lines_.size()) {
        lines_end_ = end;
        return;
    }
    lines_.resize(lines_end_);
    lines_ += r.line;
    r.line_at = lines_end_;
    r.line_placed = true;
    lines_end_ = end;
}

}  // namespace yd2010
