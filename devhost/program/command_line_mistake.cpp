/*
 * Turns a word the command line cannot take into one line of text, with an empty string for no
 * mistake. unknown_option_mistake picks the first suspicious word and hands it to
 * command_line_mistake, which asks nearest for a suggestion. Options are compared without dashes
 * and in lower case, while the exact spelling decides whether an option is known.
 */
#include "devhost/program/command_line_mistake.h"

#include <algorithm>
#include <cctype>
#include <cstddef>

#include "devhost/settings/nearest_name.h"

namespace devhost {
namespace {

std::string bare(const std::string& option) {
    // A word of dashes alone finds npos, which substr would answer with out_of_range; its size
    // gives an empty name instead.
    std::string text = option.substr(option.find_first_not_of('-') == std::string::npos
                                         ? option.size()
                                         : option.find_first_not_of('-'));
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// A short option in the wrong case (-V) or a long one misspelt by a letter
// or two (--verison) points at the option meant.
std::string nearest(const std::string& word, const std::vector<std::string>& options) {
    const std::string given = bare(word);
    if (given.empty()) return {};
    for (const std::string& option : options) {
        const std::string name = bare(option);
        // One letter takes the first long option beginning with it: -V is bared to "v" and finds
        // --version.
        if (option.rfind("--", 0) == 0 && given.size() == 1 && name[0] == given[0]) return option;
    }
    std::vector<std::string> long_names;
    for (const std::string& option : options) {
        if (option.rfind("--", 0) == 0) long_names.push_back(bare(option));
    }
    if (given.size() > 2) {
        const std::string meant = nearest_name(given, long_names);
        if (!meant.empty()) return "--" + meant;
    }
    return {};
}

}  // namespace

std::string command_line_mistake(const std::string& word, const std::vector<std::string>& commands,
                                 const std::vector<std::string>& options) {
    if (std::find(commands.begin(), commands.end(), word) != commands.end()) return {};
    if (std::find(options.begin(), options.end(), word) != options.end()) return {};
    // An empty word has no first character to look at and is told as an unknown command.
    if (!word.empty() && word[0] == '-') {
        const std::string meant = nearest(word, options);
        return word + ": unknown option" + (meant.empty() ? "" : "; " + meant);
    }
    std::string list;
    for (const std::string& command : commands) list += (list.empty() ? "" : ", ") + command;
    return "unknown command " + word + " (" + list + ")";
}

std::string unknown_option_mistake(const std::vector<std::string>& words,
                                   const std::vector<std::string>& options) {
    for (const std::string& word : words) {
        if (word == "--") break;  // the words after it are values, whatever they look like
        if (word.size() < 2 || word[0] != '-') continue;
        // -5 and -.5 are passed over as values.
        if (std::isdigit(static_cast<unsigned char>(word[1])) != 0 || word[1] == '.') continue;
        const std::string name = word.substr(0, word.find('='));
        if (std::find(options.begin(), options.end(), name) != options.end()) continue;
        // The name begins with a dash, so the list of commands is not used and may be empty.
        return command_line_mistake(name, {}, options);
    }
    return {};
}

}  // namespace devhost
