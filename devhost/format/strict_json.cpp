/*
 * Reads in two passes: parse() lets jsoncpp check the syntax and build the value, then
 * numbers_hold() walks that value and checks its numbers against their own characters in the text.
 * When jsoncpp reports a member given twice, duplicate_member() parses again with duplicates
 * allowed, to have a tree in which the reported position can be turned into a path. Paths such as
 * devices[0].interval_ms grow on the way down through joined() and indexed().
 */
#include "devhost/format/strict_json.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <optional>

#include <json/reader.h>

namespace devhost {

namespace {

std::string joined(const std::string& at, const std::string& name) {
    return at.empty() ? name : at + "." + name;
}

std::string indexed(const std::string& at, Json::ArrayIndex i) {
    return at + "[" + std::to_string(i) + "]";
}

bool digit(char c) { return c >= '0' && c <= '9'; }

// -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?, all of `s`.
bool json_number(std::string_view s) {
    std::size_t i = 0;
    // Moves i over a run of digits and tells whether there was at least one, which is what refuses
    // "-", "1." and "1e".
    const auto digits = [&] {
        const std::size_t from = i;
        while (i < s.size() && digit(s[i])) ++i;
        return i > from;
    };
    if (i < s.size() && s[i] == '-') ++i;
    // After a leading 0 no more digits are taken, so 01 stops at index 1 and fails the length
    // check at the end.
    if (i < s.size() && s[i] == '0') {
        ++i;
    } else if (!digits()) {
        return false;
    }
    if (i < s.size() && s[i] == '.') {
        ++i;
        if (!digits()) return false;
    }
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
        if (!digits()) return false;
    }
    return i == s.size();
}

// As much of a number's text as a message needs.
std::string shown(std::string_view raw) {
    // Caps the excerpt so that a number of thousands of digits does not fill the message.
    constexpr std::size_t kMost = 40;
    return raw.size() <= kMost ? std::string(raw) : std::string(raw.substr(0, kMost)) + "...";
}

// jsoncpp keeps where each value stands in the text; a number's own text
// is what tells 1e-400 from 0 and 01 from 1.
bool numbers_hold(const Json::Value& v, std::string_view text, const std::string& at,
                  StrictJsonError& error) {
    if (v.isObject()) {
        for (auto it = v.begin(); it != v.end(); ++it) {
            if (!numbers_hold(*it, text, joined(at, it.name()), error)) return false;
        }
        return true;
    }
    if (v.isArray()) {
        for (Json::ArrayIndex i = 0; i < v.size(); ++i) {
            if (!numbers_hold(v[i], text, indexed(at, i), error)) return false;
        }
        return true;
    }
    if (!v.isNumeric() || v.isBool()) return true;
    const auto start = static_cast<std::size_t>(v.getOffsetStart());
    const auto limit = static_cast<std::size_t>(v.getOffsetLimit());
    if (start >= limit || limit > text.size()) return true;
    const std::string_view raw = text.substr(start, limit - start);
    if (!json_number(raw)) {
        error = {at, "is written " + shown(raw) +
                         ", which is not a JSON number: no leading zeros, no '+', digits on "
                         "both sides of '.'"};
        return false;
    }
    // strtod needs a terminating zero, which a string_view does not promise.
    const std::string copy(raw);
    // strtod sets errno on a range error but does not clear it, so an old ERANGE would condemn a
    // good number.
    errno = 0;
    const double value = std::strtod(copy.c_str(), nullptr);
    // jsoncpp refuses what is too large for a double itself, and reads what
    // is too small as 0 or as a number with the digits it had lost.
    if (errno == ERANGE && std::fabs(value) <= 1) {
        error = {at, "is " + shown(raw) +
                         ", too small to be told from 0; write 0, or a number of at least "
                         "2.3e-308"};
        return false;
    }
    return true;
}

// jsoncpp says where as "* Line L, Column C", counting lines as it does.
std::optional<std::size_t> offset_of(std::string_view text, const std::string& errors) {
    unsigned line = 0, column = 0;
    // sscanf must fill both numbers; lines and columns count from 1, so a 0 is no position.
    if (std::sscanf(errors.c_str(), "* Line %u, Column %u", &line, &column) != 2 || line == 0 ||
        column == 0) {
        return std::nullopt;
    }
    std::size_t at = 0, line_start = 0;
    for (unsigned l = 1; l < line; ++l) {
        while (at < text.size() && text[at] != '\n' && text[at] != '\r') ++at;
        if (at == text.size()) return std::nullopt;
        // CR LF counts as one line break, as in jsoncpp; counted as two, later lines would be
        // placed wrong.
        if (text[at] == '\r' && at + 1 < text.size() && text[at + 1] == '\n') ++at;
        line_start = ++at;
    }
    return line_start + column - 1;
}

// The innermost object or array that holds `offset`.
std::string container_at(const Json::Value& v, std::size_t offset, const std::string& at) {
    // The range is half open: the start offset counts as inside, the limit does not. Scalars are
    // left out since they hold no members.
    const auto holds = [offset](const Json::Value& c) {
        return (c.isObject() || c.isArray()) &&
               static_cast<std::size_t>(c.getOffsetStart()) <= offset &&
               offset < static_cast<std::size_t>(c.getOffsetLimit());
    };
    if (v.isObject()) {
        for (auto it = v.begin(); it != v.end(); ++it) {
            // Siblings do not overlap, so the first child that holds the offset is the right one
            // to descend into.
            if (holds(*it)) return container_at(*it, offset, joined(at, it.name()));
        }
    } else if (v.isArray()) {
        for (Json::ArrayIndex i = 0; i < v.size(); ++i) {
            if (holds(v[i])) return container_at(v[i], offset, indexed(at, i));
        }
    }
    return at;
}

bool parse(std::string_view text, const StrictJsonOptions& options, bool reject_duplicates,
           Json::Value& out, std::string& errors) {
    Json::CharReaderBuilder builder;
    // Must come before the lines below, as it sets several of the same keys and would overwrite
    // them.
    Json::CharReaderBuilder::strictMode(&builder.settings_);
    builder["allowComments"] = options.comments;
    builder["collectComments"] = false;
    builder["rejectDupKeys"] = reject_duplicates;
    // A byte order mark is what some editors begin every file with.
    builder["skipBom"] = true;
    builder["stackLimit"] = options.max_depth;
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    try {
        return reader->parse(text.data(), text.data() + text.size(), &out, &errors);
    } catch (const std::exception& e) {  // jsoncpp enforces the depth by throwing
        errors = e.what();
        return false;
    }
}

// A member given twice, named by its place; "" when that is not the error.
std::string duplicate_member(std::string_view text, const StrictJsonOptions& options,
                             const std::string& errors) {
    const std::string mark = "Duplicate key: '";
    const auto from = errors.find(mark);
    if (from == std::string::npos) return {};
    // The line break is part of the search so that an apostrophe within the name does not cut it
    // short.
    const auto to = errors.find("'\n", from + mark.size());
    if (to == std::string::npos) return {};
    const std::string name = errors.substr(from + mark.size(), to - from - mark.size());
    Json::Value lenient;
    std::string ignored;
    const auto offset = offset_of(text, errors);
    // Where no position or no tree can be had, the bare name still tells the reader what to look
    // for.
    if (!offset || !parse(text, options, false, lenient, ignored)) return name;
    return joined(container_at(lenient, *offset, ""), name);
}

}  // namespace

bool read_strict_json(std::string_view text, const StrictJsonOptions& options, Json::Value& out,
                      StrictJsonError& error) {
    std::string errors;
    if (!parse(text, options, true, out, errors)) {
        std::string member = duplicate_member(text, options, errors);
        if (!member.empty()) {
            error = {std::move(member), "is given twice; each member may be given once"};
        } else {
            while (!errors.empty() && errors.back() == '\n') errors.pop_back();
            error = {"", "not valid JSON: " + errors};
        }
        return false;
    }
    // Runs after out is filled, so a refused number leaves the parsed document in out; the return
    // value decides whether it may be used.
    return numbers_hold(out, text, "", error);
}

}  // namespace devhost
