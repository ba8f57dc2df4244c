// One object of the controller's configuration, read member by member. Every
// refusal names the file and the member and says what was expected, and an
// object refuses members it does not know: a misspelt member would otherwise
// leave its setting on the default without a word.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <json/value.h>

namespace devhost {

class ConfigReader {
public:
    // `at` is the object's place in the file ("", "mqtt", "devices[2]"),
    // `base` the directory that relative file names are taken from.
    ConfigReader(const Json::Value& object, std::string path, std::string at, std::string base);

    // The reader of a member that must be an object, when it is given.
    ConfigReader object(const char* name, const char* expected = "an object") const;

    [[noreturn]] void fail(const std::string& member, const std::string& message) const;
    [[noreturn]] void fail_here(const std::string& message) const;

    // Given and not null: an absent member and null both keep the default.
    bool has(const char* name) const;
    const Json::Value& value(const char* name) const { return o_[name]; }
    const Json::Value& json() const { return o_; }
    std::string member(const std::string& name) const;

    void only(const std::vector<std::string>& names) const;

    std::string text(const char* name, const std::string& fallback,
                     const char* expected = "a string") const;
    // A file name, made absolute from `base`; "" when absent and no fallback.
    std::string file(const char* name, const std::string& fallback) const;
    // Refuses a path that no system call would take: a NUL byte, past
    // PATH_MAX, or a part past NAME_MAX.
    void check_path(const char* name, const std::string& full) const;
    // An integer in [low, high]; `low_means` says what the lowest value does.
    std::int64_t integer(const char* name, std::int64_t fallback, std::int64_t low,
                         std::int64_t high, const char* low_means = nullptr) const;
    double number(const char* name, double fallback, const char* expected = "a number") const;
    // A number that a float holds: devhost hands these to the plug-ins as float.
    float float_number(const char* name, float fallback) const;
    bool flag(const char* name, bool fallback) const;

private:
    const Json::Value& o_;
    std::string path_, at_, base_;
};

}  // namespace devhost
