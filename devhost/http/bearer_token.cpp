#include "devhost/http/bearer_token.h"

#include <cctype>

namespace devhost {

namespace {

// The scheme's name is case-insensitive (RFC 7235); the token is not.
bool starts_with_scheme(std::string_view authorization, std::string_view scheme) {
    if (authorization.size() < scheme.size()) return false;
    for (std::size_t i = 0; i < scheme.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(authorization[i])) !=
            std::tolower(static_cast<unsigned char>(scheme[i]))) {
            return false;
        }
    }
    return true;
}

}  // namespace

bool bearer_token_matches(std::string_view authorization, const std::string& expected) {
    if (expected.empty()) return true;
    constexpr std::string_view kScheme = "Bearer ";
    const std::string_view given = starts_with_scheme(authorization, kScheme)
                                       ? authorization.substr(kScheme.size())
                                       : std::string_view();
    return same_secret(given, expected);
}

bool same_secret(std::string_view given, std::string_view expected) {
    // Every byte of the expected secret is looked at, whatever was given;
    // only the given length, the caller's own, changes the time.
    unsigned char difference = given.size() == expected.size() ? 0 : 1;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const unsigned char g = i < given.size() ? static_cast<unsigned char>(given[i]) : 0;
        difference |= static_cast<unsigned char>(g ^ static_cast<unsigned char>(expected[i]));
    }
    return difference == 0;
}

}  // namespace devhost
