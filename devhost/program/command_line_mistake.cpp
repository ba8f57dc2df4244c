#include "devhost/program/command_line_mistake.h"

#include <algorithm>
#include <cctype>
#include <cstddef>

namespace devhost {
namespace {

std::string bare(const std::string& option) {
    std::string text = option.substr(option.find_first_not_of('-') == std::string::npos
                                         ? option.size()
                                         : option.find_first_not_of('-'));
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::size_t edit_distance(const std::string& a, const std::string& b) {
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] != b[j - 1])});
            diagonal = above;
        }
    }
    return row[b.size()];
}

// A short option in the wrong case (-V) or a long one misspelt by a letter
// or two (--verison) points at the option meant.
std::string nearest(const std::string& word, const std::vector<std::string>& options) {
    const std::string given = bare(word);
    if (given.empty()) return {};
    for (const std::string& option : options) {
        const std::string name = bare(option);
        if (option.rfind("--", 0) == 0 && given.size() == 1 && name[0] == given[0]) return option;
    }
    for (const std::string& option : options) {
        if (option.rfind("--", 0) == 0 && given.size() > 2 &&
            edit_distance(given, bare(option)) <= 2)
            return option;
    }
    return {};
}

}  // namespace

std::string command_line_mistake(const std::string& word, const std::vector<std::string>& commands,
                                 const std::vector<std::string>& options) {
    if (std::find(commands.begin(), commands.end(), word) != commands.end()) return {};
    if (std::find(options.begin(), options.end(), word) != options.end()) return {};
    if (!word.empty() && word[0] == '-') {
        const std::string meant = nearest(word, options);
        return word + ": unknown option" + (meant.empty() ? "" : "; " + meant);
    }
    std::string list;
    for (const std::string& command : commands) list += (list.empty() ? "" : ", ") + command;
    return "unknown command " + word + " (" + list + ")";
}

}  // namespace devhost
