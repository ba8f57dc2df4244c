// The mobile convention's [ALARM] rules as a cycle checks them. A rule file
// is read once, while every cycle checks every rule: each rule is parsed
// once, and each one keeps its latest trace line with what it was written
// for, since a meter's values, the levels and the thresholds mostly stay
// the same from one cycle to the next. The rules' alarm ids are also kept
// in order, by which a cycle finds their entries in the maps keyed by id.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <json/value.h>

#include "alarm/json_value_text.h"
#include "alarm/mobile_entries.h"
#include "meter/snapshot_numbers.h"

namespace yd2010 {

enum class Comparison { Upper, Lower, Equal, NotEqual, None };

// The comparison a rule's word names; None for any other word.
Comparison comparison_named(std::string_view word);

// A rule's measurement in a cycle: a member of the snapshot, or one of the
// device's numbers (see SnapshotNumbers), which the snapshot holds as a real.
struct Measured {
    const Json::Value* member;  // null for a number
    double number;

    bool numeric() const { return member == nullptr || member->isNumeric(); }
};

// Whether the measurement compares so with the threshold, as jsoncpp
// compares two values (a member that is no real compares by its type).
bool compared(Comparison c, const Measured& value, float threshold);

struct MobileRule {
    // The rule map's entry as it was parsed.
    std::string key;
    std::string rule;
    bool parsed = false;

    std::string data_name;          // the key up to its first '_'
    std::uint64_t data_prefix = 0;  // see name_prefix()
    std::string alarm_id;           // the rule up to its first ','
    std::size_t id_slot = 0;        // where alarm_id is among the rules' ids
    std::string word;               // what follows the comma; the whole rule without one
    Comparison comparison = Comparison::None;
    int number = -1;  // which of the device's numbers data_name is; -1: a snapshot member

    // This cycle's member of the snapshot, or null where the snapshot has none.
    const Json::Value* value = nullptr;

    std::string value_text;
    std::string alarm_text;  // the alarm's code text, then the value's
    std::string line;        // the latest trace line, with its '\n'

    // What value_text and line were written for.
    bool value_kept = false;  // value_text is of value_type and value_bits
    bool alarm_kept = false;  // alarm_text ends with value_text
    Json::ValueType value_type = Json::nullValue;
    std::uint64_t value_bits = 0;
    bool line_kept = false;  // line is of value_text, line_level and threshold_bits
    int line_level = 0;
    std::uint32_t threshold_bits = 0;
    // Where line was put among the cycle's lines, and whether it is as it was put.
    std::size_t line_at = 0;
    bool line_placed = false;
};

class MobileRules {
public:
    // Takes the rules of the rule map in its order: an entry as it was
    // keeps its parse and its texts. A rule on one of `numbers` reads it
    // (the same kind of numbers each call).
    void follow(const std::map<std::string, std::string>& rules, const SnapshotNumbers& numbers);
    // Points each rule that reads the snapshot at its member, found by one
    // walk beside the snapshot's members.
    void find_values(const Json::Value& snapshot);

    std::vector<MobileRule>& rules() { return rules_; }

    // Finds this cycle's entries of every rule's alarm id (see EntriesById);
    // a rule's are at its id_slot.
    MobileEntries& find_entries(const MobileEntryMaps& maps) {
        entries_.find(maps, ids_);
        return entries_;
    }

    // The text of the rule's measurement, as jsoncpp's writer writes it.
    const std::string& value_text(MobileRule& r, const Measured& value);
    // The alarm's code text followed by the rule's value_text.
    const std::string& alarm_text(MobileRule& r, const std::string& code);

    // Starts a cycle's lines: none yet.
    void begin_lines() { lines_end_ = 0; }
    // Adds the rule's trace line for this cycle to lines().
    void trace(MobileRule& r, int level, float threshold);

    // This cycle's trace lines so far, for one write instead of one per rule.
    std::string_view lines() const { return {lines_.data(), lines_end_}; }

private:
    std::vector<MobileRule> rules_;
    std::vector<std::size_t> by_name_;  // the rules that read the snapshot, by data name
    std::vector<std::string> ids_;      // the rules' alarm ids, in order, each once
    MobileEntries entries_;
    JsonValueText values_;
    StreamFloatText thresholds_;
    // The lines of the latest cycles: most cycles trace what the cycle
    // before traced, which is then left where it is. The cycle's own are
    // those before lines_end_; a line changed there drops all after it.
    std::string lines_;
    std::size_t lines_end_ = 0;
};

}  // namespace yd2010
