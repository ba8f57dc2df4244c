/*
 * Decides whether a request may go on: answer gives nullopt to let it through, or the reply to
 * send instead. A request passes with the bearer token in its Authorization header or with a
 * cookie naming an open session, which log_in hands out for the same token sent by form. Wrong
 * tokens from either way are counted per peer in failures_. The wait that follows from them is
 * checked before a token is compared, so even the right one is turned away until it ends.
 */
#include "devhost/http/http_access.h"

#include <utility>

#include "devhost/http/bearer_token.h"
#include "devhost/http/login_page.h"

namespace devhost {

namespace {

std::string_view path_of(std::string_view target) { return target.substr(0, target.find('?')); }

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Decodes form text: "a%2Bb+c" gives "a+b c". A '%' without two hex digits after it is kept as it
// stands.
std::string url_decoded(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '+') {
            out += ' ';
        } else if (text[i] == '%' && i + 2 < text.size() && hex_digit(text[i + 1]) >= 0 &&
                   hex_digit(text[i + 2]) >= 0) {
            out += static_cast<char>(hex_digit(text[i + 1]) * 16 + hex_digit(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// Calls `found` with the value of each cookie named `name` in a Cookie
// header ("a=1; devhost_session=...; b=2").
template <class Found>
void each_cookie(std::string_view cookie, std::string_view name, Found found) {
    while (!cookie.empty()) {
        const std::size_t end = cookie.find(';');
        std::string_view pair = cookie.substr(0, end);
        while (!pair.empty() && pair.front() == ' ') pair.remove_prefix(1);
        // The size check keeps pair[name.size()] in bounds, and the test for '=' keeps the name
        // "a" from matching "ab=1".
        if (pair.size() > name.size() && pair.substr(0, name.size()) == name &&
            pair[name.size()] == '=') {
            found(pair.substr(name.size() + 1));
        }
        // npos + 1 wraps to 0, so without this break the last pair would be read for ever.
        if (end == std::string_view::npos) break;
        cookie.remove_prefix(end + 1);
    }
}

HttpReply page(int status, std::string_view message) {
    HttpReply r;
    r.status = status;
    r.content_type = "text/html; charset=utf-8";
    r.body = login_page(message);
    return r;
}

// 303 has the browser fetch the location with GET, even after a POST.
HttpReply see_other(std::string location) {
    HttpReply r;
    r.status = 303;
    r.fields.emplace_back("Location", std::move(location));
    return r;
}

}  // namespace

// Gives the first field of that name, decoded: "token" in "a=1&token=x%2By" gives "x+y". A missing
// field and one without a value both give an empty string.
std::string form_field(std::string_view body, std::string_view name) {
    while (!body.empty()) {
        const std::size_t end = body.find('&');
        const std::string_view pair = body.substr(0, end);
        const std::size_t equals = pair.find('=');
        if (url_decoded(pair.substr(0, equals)) == name) {
            return equals == std::string_view::npos ? "" : url_decoded(pair.substr(equals + 1));
        }
        if (end == std::string_view::npos) break;
        body.remove_prefix(end + 1);
    }
    return {};
}

HttpAccess::HttpAccess(std::string token, std::chrono::seconds session_lifetime, bool secure)
    : token_(std::move(token)), secure_(secure), sessions_(session_lifetime) {}

bool HttpAccess::takes_body(std::string_view method, std::string_view target) {
    return method == "POST" && path_of(target) == "/login";
}

bool HttpAccess::has_session(std::string_view cookie, Clock::time_point now) {
    bool found = false;
    // holds stands left of the || so that it is asked about each cookie of the name; one open
    // session among several is enough.
    each_cookie(cookie, kCookie,
                [&](std::string_view id) { found = sessions_.holds(id, now) || found; });
    return found;
}

HttpReply HttpAccess::too_many(int wait_seconds) const {
    HttpReply r = page(429, "Too many wrong tokens from this address: try again in " +
                                std::to_string(wait_seconds) + " s.");
    r.fields.emplace_back("Retry-After", std::to_string(wait_seconds));
    return r;
}

HttpReply HttpAccess::log_in(const AccessAsked& asked, Clock::time_point now) {
    const std::string peer(asked.peer);
    if (const int wait = failures_.wait_seconds(peer, now); wait > 0) return too_many(wait);
    if (!same_secret(form_field(asked.body, "token"), token_)) {
        failures_.failed(peer, now);
        return page(401, "That is not this devhost's token.");
    }
    HttpReply r = see_other("/");
    // Max-Age is the session's lifetime, so the browser drops the cookie about when the session
    // ends. HttpOnly hides it from scripts, and SameSite=Strict leaves it off requests that other
    // sites start.
    std::string cookie = std::string(kCookie) + "=" + sessions_.open(now) +
                         "; Path=/; Max-Age=" + std::to_string(sessions_.lifetime().count()) +
                         "; HttpOnly; SameSite=Strict";
    if (secure_) cookie += "; Secure";
    r.fields.emplace_back("Set-Cookie", std::move(cookie));
    return r;
}

std::optional<HttpReply> HttpAccess::answer(const AccessAsked& asked, Clock::time_point now) {
    if (!asks()) return std::nullopt;
    const std::string_view path = path_of(asked.target);
    const bool reads = asked.method == "GET" || asked.method == "HEAD";
    // Methods other than GET, HEAD and POST on /login fall through to the checks below.
    if (path == "/login") {
        if (reads) return page(200, "");
        if (asked.method == "POST") return log_in(asked, now);
    }
    if (path == "/logout" && asked.method == "POST") {
        // Whoever asks: it can only end a session whose id it has.
        each_cookie(asked.cookie, kCookie, [this](std::string_view id) { sessions_.close(id); });
        HttpReply r = see_other("/login");
        // Max-Age=0 makes the browser drop the cookie; Path has to match the one log_in set, or
        // the old cookie would stay.
        r.fields.emplace_back("Set-Cookie", std::string(kCookie) +
                                                "=; Path=/; Max-Age=0; HttpOnly; SameSite=Strict" +
                                                (secure_ ? "; Secure" : ""));
        return r;
    }
    // An Authorization header decides alone: when its token is wrong, a session cookie sent with
    // it is not looked at.
    if (!asked.authorization.empty()) {
        const std::string peer(asked.peer);
        if (const int wait = failures_.wait_seconds(peer, now); wait > 0) return too_many(wait);
        if (bearer_token_matches(asked.authorization, token_)) return std::nullopt;
        failures_.failed(peer, now);
    } else if (has_session(asked.cookie, now)) {
        return std::nullopt;
    } else if (reads && (path == "/" || path == "/index.html")) {
        // A browser that has not logged in yet.
        return see_other("/login");
    }
    // Reached with a wrong token, or with neither header nor session unless the start page was
    // asked for; other paths get a plain status that a script can act on, not a redirect.
    HttpReply r;
    r.status = 401;
    r.body =
        "this devhost serves only requests that carry its bearer token or come from a "
        "browser logged in at /login\n";
    r.fields.emplace_back("WWW-Authenticate", "Bearer");
    return r;
}

}  // namespace devhost
