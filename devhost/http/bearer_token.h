// The token a request must carry when devhost serves beyond this machine:
// "Authorization: Bearer <token>", compared in constant time so that the
// time of a refusal tells nothing of how much of a guess was right.
#pragma once

#include <string>
#include <string_view>

namespace devhost {

// True when `expected` is empty (no token asked) or `authorization` is
// "Bearer " (the scheme in any case) and exactly `expected`.
bool bearer_token_matches(std::string_view authorization, const std::string& expected);

// `given` == `expected`, in a time that depends on their lengths only.
bool same_secret(std::string_view given, std::string_view expected);

}  // namespace devhost
