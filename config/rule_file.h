// The device's alarm rule file under ./ini/: where it is looked for, and how
// its [AI] and [ALARM] sections fill the rule maps of the device's convention.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace yd2010 {

// Snapshot name -> (signal id, signal name).
using AiMap = std::map<std::string, std::pair<std::string, std::string>>;
// [ALARM] key -> rule text.
using AlarmRuleMap = std::map<std::string, std::string>;

// Where the rule file may be, in the order tried: a file for this device
// before one for all devices of the type, the top directory before the
// convention's own, and at each place the .yaml name before the .ini name.
std::vector<std::string> rule_file_candidates(std::uint32_t data_id, const std::string& device_type,
                                              const std::string& mode_word);

// The first candidate that exists, or "" when none does. Existence alone
// selects a file, so an unreadable file fails later instead of being passed
// over for a less specific one.
std::string find_rule_file(const std::vector<std::string>& candidates);

// The text before the first comma and the text after it, untrimmed. A value
// without a comma gives its whole text to both.
std::pair<std::string, std::string> split_at_first_comma(const std::string& value);

// Parses an INI rule file and loads the sections that the convention uses:
// [AI] then [ALARM] in mode 1, [ALARM] in mode 3, none otherwise. Entries
// replace equal keys and nothing is removed. The parser's and the tree's
// exceptions propagate; entries stored before one stay.
void load_ini_rules(const std::string& path, int b_mode, AiMap& ai_map,
                    AlarmRuleMap& alarm_rule_map);

// The whole rule-file stage of the settings: search, parse, load, and list
// the [AI] map whenever a file was found.
void load_rule_file(std::uint32_t data_id, const std::string& device_type,
                    const std::string& mode_word, int b_mode, AiMap& ai_map,
                    AlarmRuleMap& alarm_rule_map);

}  // namespace yd2010
