// Who may be served when devhost asks a token. A script sends the token as
// a bearer header; a browser, which cannot, logs in once with a form at
// /login and is then known by a session cookie until it logs out at
// /logout (POST) or the session's time is up. Wrong tokens, in a header or
// the form, are bounded per peer address (failed_logins.h): past the bound
// the peer gets 429 with Retry-After.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "devhost/http/failed_logins.h"
#include "devhost/http/http_message.h"
#include "devhost/http/login_sessions.h"

namespace devhost {

struct AccessAsked {
    std::string_view method;         // "GET", "POST"
    std::string_view target;         // "/login?x"
    std::string_view authorization;  // the header's value, "" without one
    std::string_view cookie;         // the Cookie header's value
    std::string_view body;           // a form's, "" for any other
    std::string_view peer;           // the client's address
};

class HttpAccess {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::string_view kCookie = "devhost_session";

    // `token` empty: everyone is served, and nothing here is answered.
    // `secure`: served over TLS, so the cookie is marked Secure.
    HttpAccess(std::string token, std::chrono::seconds session_lifetime, bool secure);

    bool asks() const { return !token_.empty(); }
    // Whether a request with a body may carry one: the login form.
    static bool takes_body(std::string_view method, std::string_view target);

    // nullopt: the request is to be served. Otherwise the answer (the login
    // form, a login's or a logout's outcome, a refusal), after which the
    // connection is closed.
    std::optional<HttpReply> answer(const AccessAsked& asked, Clock::time_point now);

    std::size_t sessions() const { return sessions_.size(); }

private:
    bool has_session(std::string_view cookie, Clock::time_point now);
    HttpReply log_in(const AccessAsked& asked, Clock::time_point now);
    HttpReply too_many(int wait_seconds) const;

    std::string token_;
    bool secure_;
    LoginSessions sessions_;
    FailedLogins failures_;
};

// The value of `name` in a form's body (application/x-www-form-urlencoded),
// decoded; "" when it has none.
std::string form_field(std::string_view body, std::string_view name);

}  // namespace devhost
