// What of a program's --help its man page leaves out. The names come from
// the --help text as the program prints it, not from a list kept here, so a
// new option or command fails the check until the page describes it.
#pragma once

#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

struct HelpNames {
    std::vector<std::string> options;      // --long and -s, as written
    std::vector<std::string> subcommands;  // the commands listed under "Subcommands:"
    // The positionals a command needs before its own commands are reached
    // (devhost ctl SOCKET trace): "Positionals:" entries marked REQUIRED.
    std::size_t required_positionals = 0;
};

// Every option the help text names, in its lists or in its prose ("with
// --tcp 0"): a word that starts with one or two dashes and a letter, not
// within another word (RS-485) and not a number (-1).
inline HelpNames help_names(const std::string& help) {
    HelpNames names;
    std::set<std::string> seen;
    const std::regex option(R"((^|[^A-Za-z0-9_-])(--?[A-Za-z][A-Za-z0-9_-]*))");
    for (auto it = std::sregex_iterator(help.begin(), help.end(), option);
         it != std::sregex_iterator(); ++it) {
        std::string name = (*it)[2];
        while (name.back() == '-') name.pop_back();  // "--tcp-" ending a wrapped line
        if (seen.insert(name).second) names.options.push_back(name);
    }
    // CLI11 lists a command's subcommands and positionals one a line under
    // a heading, each as indented as the first; a description that wraps
    // goes on indented further.
    std::istringstream lines(help);
    std::string line;
    enum class List { None, Subcommands, Positionals } list = List::None;
    std::size_t indent = std::string::npos;
    const std::regex subcommands(R"(^\s*subcommands:\s*$)", std::regex::icase);
    const std::regex positionals(R"(^\s*positionals:\s*$)", std::regex::icase);
    while (std::getline(lines, line)) {
        if (std::regex_match(line, subcommands) || std::regex_match(line, positionals)) {
            list = std::regex_match(line, subcommands) ? List::Subcommands : List::Positionals;
            indent = std::string::npos;
            continue;
        }
        if (list == List::None) continue;
        const std::size_t first = line.find_first_not_of(" \t");
        if (first == std::string::npos || first == 0) {
            list = List::None;
            continue;
        }
        if (indent == std::string::npos) indent = first;
        if (first != indent) continue;
        if (list == List::Subcommands) {
            names.subcommands.push_back(
                line.substr(first, line.find_first_of(" \t", first) - first));
        } else if (line.find(" REQUIRED") != std::string::npos) {
            ++names.required_positionals;
        }
    }
    return names;
}

// The page's text with roff's escapes for a dash and for fonts undone, so
// that "\-\-tcp\-ports" and "\fB\-\-seed\fR" read as the options they are.
inline std::string man_text(const std::string& roff) {
    static const std::regex escapes(R"(\\f(\(..|\[[^\]]*\]|.)|\\&|\\c)");
    std::string text = std::regex_replace(roff, escapes, "");
    return std::regex_replace(text, std::regex(R"(\\-)"), "-");
}

// What the page lacks of one --help: each option not written anywhere in
// it as a word of its own, and each subcommand not set in bold. A command
// of the program itself (`top_level`) has a subsection of its own as well.
inline std::vector<std::string> missing_from_man(const HelpNames& names, const std::string& roff,
                                                 bool top_level) {
    const std::string text = man_text(roff);
    std::vector<std::string> missing;
    for (const std::string& option : names.options) {
        const std::regex word("(^|[^A-Za-z0-9_-])" + option + "($|[^A-Za-z0-9_-])");
        if (!std::regex_search(text, word)) missing.push_back(option);
    }
    for (const std::string& sub : names.subcommands) {
        // In bold: a word of a .B line, or between \fB and the next font.
        const std::regex bold_line("(^|\n)\\.B( [^\n]*)? " + sub + "( [^\n]*)?(\n|$)");
        const std::regex bold_inline("\\\\fB([^\\\\]* )?" + sub + "( [^\\\\]*)?\\\\f");
        if (!std::regex_search(roff, bold_line) && !std::regex_search(roff, bold_inline)) {
            missing.push_back(sub);
        } else if (top_level &&
                   !std::regex_search(roff, std::regex("(^|\n)\\.SS \"?" + sub + "\"?(\n|$)"))) {
            missing.push_back(".SS " + sub);
        }
    }
    return missing;
}
