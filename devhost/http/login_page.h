// The login form, whole in one reply: it is served before any login, so
// it asks nothing else of the server.
#pragma once

#include <string>
#include <string_view>

namespace devhost {

// The form, with `message` (plain text, escaped here) above it when not
// empty.
std::string login_page(std::string_view message);

}  // namespace devhost
