#include "config/rule_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>

#include <boost/lexical_cast.hpp>
#include <boost/property_tree/ini_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include "config/device_settings.h"

namespace yd2010 {

namespace {

bool ends_with(const std::string& text, const std::string& suffix) {
    return text.size() >= suffix.size() &&
           text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

}  // namespace

std::vector<std::string> rule_file_candidates(std::uint32_t data_id, const std::string& device_type,
                                              const std::string& mode_word) {
    const std::string id = boost::lexical_cast<std::string>(data_id);
    std::vector<std::string> out;
    for (const std::string& dir : {std::string("./ini/"), "./ini/" + mode_word + "/"}) {
        for (const std::string& name : {id, device_type}) {
            out.push_back(dir + name + ".yaml");
            out.push_back(dir + name + ".ini");
        }
    }
    return out;
}

std::string find_rule_file(const std::vector<std::string>& candidates) {
    for (const std::string& path : candidates) {
        std::cout << "test ini/yaml:" << path << std::endl;
        if (access(path.c_str(), F_OK) == 0) return path;
    }
    return {};
}

std::pair<std::string, std::string> split_at_first_comma(const std::string& value) {
    const auto comma = value.find(',');
    if (comma == std::string::npos) return {value, value};
    return {value.substr(0, comma), value.substr(comma + 1)};
}

namespace {

// The tree's own refusal names only the section; the person who has to mend
// the file needs its path and what the convention reads as well. The
// exception stays the tree's, with its text at the end.
const boost::property_tree::ptree& section(const boost::property_tree::ptree& tree,
                                           const std::string& name, const std::string& path,
                                           int b_mode) {
    if (const auto child = tree.get_child_optional(name)) return *child;
    throw boost::property_tree::ptree_bad_path("rule file " + path + ": no [" + name +
                                                   "] section with entries, which mode " +
                                                   std::to_string(b_mode) + " reads; No such node",
                                               boost::property_tree::ptree::path_type(name));
}

std::string file_kind(mode_t mode) {
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISDIR(mode)) return "a directory";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISSOCK(mode)) return "a socket";
    return "not a regular file";
}

// The file's text, from a regular file only: a FIFO in its place would keep
// InitSetting, and the host's start, waiting for a writer for ever. The type
// is that of the file opened, so that nothing can be swapped in after the
// look. Refusals are the parser's own exception, naming the file.
std::string rule_file_text(const std::string& path) {
    using boost::property_tree::ini_parser_error;
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        throw ini_parser_error(std::string("cannot open file: ") + std::strerror(errno), path, 0);
    // statx, not fstat: built against glibc 2.33 or later, fstat is a
    // symbol of that version, which older controllers' C libraries lack.
    struct statx st {};
    if (::statx(fd, "", AT_EMPTY_PATH, STATX_TYPE, &st) != 0 || !S_ISREG(st.stx_mode)) {
        ::close(fd);
        throw ini_parser_error("is " + file_kind(st.stx_mode) + ", not a regular file", path, 0);
    }
    std::string text;
    char buffer[16384];
    ssize_t got;
    while ((got = ::read(fd, buffer, sizeof buffer)) != 0) {
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            const int error = errno;
            ::close(fd);
            throw ini_parser_error(std::string("read error: ") + std::strerror(error), path, 0);
        }
        text.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fd);
    return text;
}

}  // namespace

void load_ini_rules(const std::string& path, int b_mode, AiMap& ai_map,
                    AlarmRuleMap& alarm_rule_map) {
    boost::property_tree::ptree tree;
    // Parsed in every mode, so that a broken file is reported whatever the
    // convention. The parser's errors name the file and line themselves.
    std::istringstream text(rule_file_text(path));
    try {
        boost::property_tree::ini_parser::read_ini(text, tree);
    } catch (const boost::property_tree::ini_parser_error& e) {
        throw boost::property_tree::ini_parser_error(e.message(), path, e.line());
    }

    if (b_mode == kModeUnicom) {
        for (const auto& entry : section(tree, "AI", path, b_mode)) {
            ai_map[entry.first] = split_at_first_comma(entry.second.data());
        }
        for (const auto& entry : section(tree, "ALARM", path, b_mode)) {
            alarm_rule_map[entry.first] = split_at_first_comma(entry.second.data()).first;
        }
    } else if (b_mode == kModeMobile) {
        // The mobile check splits alarm id and comparison word itself.
        for (const auto& entry : section(tree, "ALARM", path, b_mode)) {
            alarm_rule_map[entry.first] = entry.second.data();
        }
    }
}

void load_rule_file(std::uint32_t data_id, const std::string& device_type,
                    const std::string& mode_word, int b_mode, AiMap& ai_map,
                    AlarmRuleMap& alarm_rule_map) {
    const std::string path = find_rule_file(rule_file_candidates(data_id, device_type, mode_word));
    if (path.empty()) {
        std::cout << "data_id:" << data_id << " model:" << device_type << " b ini not found"
                  << std::endl;
    }
    std::cout << "parse ini/yaml filename:" << path << std::endl;
    if (path.empty()) return;

    // No rule format is defined for .yaml files yet: one is selected, which
    // keeps a less specific .ini from applying, but loads nothing.
    if (ends_with(path, ".ini")) load_ini_rules(path, b_mode, ai_map, alarm_rule_map);

    std::cout << "AI " << data_id << std::endl;
    for (const auto& [key, signal] : ai_map) {
        std::cout << "first:" << key << " second:" << signal.first << " name:" << signal.second
                  << std::endl;
    }
}

}  // namespace yd2010
