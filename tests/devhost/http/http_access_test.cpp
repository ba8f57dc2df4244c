// Who the web server serves when it asks a token: the bearer header, the
// login form and its session cookie, logout, and the bound on wrong tokens,
// on a clock of the test's own.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "devhost/http/http_access.h"
#include "devhost/http/login_sessions.h"

namespace devhost {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const std::string kToken = "tk-9f2c";

// Gives the first field of that name, or an empty string when there is none. A test that expects
// an empty Location therefore also covers replies that carry no Location at all.
std::string field(const HttpReply& r, const std::string& name) {
    for (const auto& [n, v] : r.fields) {
        if (n == name) return v;
    }
    return {};
}

// The session id of a login's Set-Cookie.
std::string session_of(const HttpReply& r) {
    // A cookie counts only when its name stands at the very start, which is what rfind with
    // position 0 checks. The id runs from after the '=' to the first ';': with "devhost_session="
    // of 16 characters and the ';' at 80, 64 characters are taken. With no ';' the count is huge
    // and substr stops at the end of the text.
    const std::string cookie = field(r, "Set-Cookie");
    const std::string start = std::string(HttpAccess::kCookie) + "=";
    if (cookie.rfind(start, 0) != 0) return {};
    return cookie.substr(start.size(), cookie.find(';') - start.size());
}

// One request in the order its braces are filled: method, target, Authorization header, Cookie
// header, body. The peer comes last with a default, so only a test about addresses has to set it.
struct Asked {
    const char* method;
    const char* target;
    std::string authorization;
    std::string cookie;
    std::string body;
    const char* peer = "192.0.2.7";
};

// 0: served.
int status(HttpAccess& access, const Asked& a, Clock::time_point now, HttpReply* reply = nullptr) {
    // An empty answer means the request may go on to the server's pages, and becomes 0 here. The
    // reply is written only when there is one, so after a served request the caller's variable
    // still holds what it held before.
    const auto r =
        access.answer({a.method, a.target, a.authorization, a.cookie, a.body, a.peer}, now);
    if (reply != nullptr && r) *reply = *r;
    return r ? r->status : 0;
}

TEST(HttpAccess, RequestsWithoutASessionAreServedOnlyWithTheToken) {
    HttpAccess access(kToken, 3600s, false);
    const auto t0 = Clock::now();
    struct Case {
        Asked asked;
        int status;
        const char* location;  // of a 303
    };
    // The cases share one access, one peer and one instant, so the wrong tokens among them count
    // together towards the bound of five a minute. More of them added here could turn a later case
    // into a 429.
    const std::vector<Case> cases = {
        {{"GET", "/metrics", "Bearer " + kToken, "", ""}, 0, ""},
        {{"HEAD", "/api/v1/devices", "bearer " + kToken, "", ""}, 0, ""},
        {{"GET", "/metrics", "", "", ""}, 401, ""},
        {{"GET", "/metrics", "", "devhost_session=0123", ""}, 401, ""},
        {{"GET", "/metrics", "Bearer " + kToken + "x", "", ""}, 401, ""},
        // A browser that has not logged in is sent to the form.
        {{"GET", "/", "", "", ""}, 303, "/login"},
        {{"GET", "/?range=600", "", "", ""}, 303, "/login"},
        {{"GET", "/login", "", "", ""}, 200, ""},
        {{"HEAD", "/login", "", "", ""}, 200, ""},
        {{"POST", "/login", "", "", "token=" + kToken + "x"}, 401, ""},
        {{"POST", "/login", "", "", "user=" + kToken}, 401, ""},
        {{"POST", "/login", "", "", ""}, 401, ""},
        {{"POST", "/logout", "", "", ""}, 303, "/login"},
        {{"GET", "/logout", "", "", ""}, 401, ""},
    };
    for (const Case& c : cases) {
        // A new reply for each case, since a served request leaves it untouched and a Location
        // from the case before would otherwise still be in it.
        HttpReply r;
        EXPECT_EQ(status(access, c.asked, t0, &r), c.status)
            << c.asked.method << " " << c.asked.target;
        EXPECT_EQ(field(r, "Location"), c.location) << c.asked.target;
    }
    // An empty token switches the check off: even /login is passed on instead of being answered
    // with the form.
    HttpAccess open("", 3600s, false);
    EXPECT_EQ(status(open, {"GET", "/login", "", "", ""}, t0), 0) << "no token asked: no login";
    EXPECT_EQ(status(open, {"GET", "/metrics", "", "", ""}, t0), 0);
}

TEST(HttpAccess, ALoginsCookieServesUntilLogoutOrItsTime) {
    // Both runs expect the same of the session; the flag only decides whether the cookie carries
    // Secure.
    for (const bool tls : {false, true}) {
        HttpAccess access(kToken, 600s, tls);
        const auto t0 = Clock::now();
        // In the body sent next, %32 is the digit 2, so "tk-9f%32c" must be decoded to kToken
        // before it is compared.
        HttpReply login;
        // As a browser sends the form: '+' and %-escapes.
        ASSERT_EQ(status(access, {"POST", "/login", "", "", "token=tk-9f%32c"}, t0, &login), 303);
        EXPECT_EQ(field(login, "Location"), "/");
        const std::string cookie = field(login, "Set-Cookie");
        for (const char* attribute :
             {"; Path=/", "; Max-Age=600", "; HttpOnly", "; SameSite=Strict"})
            EXPECT_NE(cookie.find(attribute), std::string::npos) << cookie;
        EXPECT_EQ(cookie.find("; Secure") != std::string::npos, tls) << cookie;
        const std::string id = session_of(login);
        ASSERT_EQ(id.size(), 64U) << cookie;
        // The session cookie sits between two others, so it has to be found by its name and end at
        // its own ';'.
        const std::string sent = "theme=dark; devhost_session=" + id + "; x=1";
        EXPECT_EQ(status(access, {"GET", "/", "", sent, ""}, t0 + 1s), 0);
        // The 600 seconds run from the login, not from the last use: this request at 599 s is
        // served, yet the one a second later is not. That one is for "/", so it is sent to the
        // form with a 303 rather than given a 401.
        EXPECT_EQ(status(access, {"GET", "/api/v1/devices", "", sent, ""}, t0 + 599s), 0);
        EXPECT_EQ(status(access, {"GET", "/", "", sent, ""}, t0 + 600s), 303) << "its time is up";

        // A second login dated t0 again, so the times below count from t0 as before. Its reply
        // overwrites the first one in login.
        ASSERT_EQ(status(access, {"POST", "/login", "", "", "token=" + kToken}, t0, &login), 303);
        const std::string again = "devhost_session=" + session_of(login);
        EXPECT_EQ(status(access, {"GET", "/metrics", "", again, ""}, t0 + 1s), 0);
        HttpReply logout;
        EXPECT_EQ(status(access, {"POST", "/logout", "", again, ""}, t0 + 2s, &logout), 303);
        // Max-Age=0 makes the browser drop its copy. The next request sends the old cookie all the
        // same, to show that the server has forgotten the id.
        EXPECT_NE(field(logout, "Set-Cookie").find("Max-Age=0"), std::string::npos);
        EXPECT_EQ(status(access, {"GET", "/metrics", "", again, ""}, t0 + 3s), 401)
            << "dropped on the server, whatever the browser keeps";
        // Zero needs both sessions gone: the first, which ran out of time, and the second, which
        // was logged out.
        EXPECT_EQ(access.sessions(), 0U);
    }
}

// Five wrong tokens in a minute from one address, in the form or in the
// header: that address is refused, the right token too, until the first
// of them is a minute old; another address is not.
TEST(HttpAccess, WrongTokensAreBoundedPerAddress) {
    HttpAccess access(kToken, 600s, false);
    const auto t0 = Clock::now();
    const Asked wrong_form{"POST", "/login", "", "", "token=guess"};
    const Asked wrong_header{"GET", "/metrics", "Bearer guess", "", ""};
    // Wrong tokens at 0, 1, 2, 3 and 4 s, by form and by header in turn, so five are reached only
    // if both ways share one count.
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(status(access, i % 2 == 0 ? wrong_form : wrong_header, t0 + i * 1s), 401) << i;
    const Asked right_form{"POST", "/login", "", "", "token=" + kToken};
    const Asked right_header{"GET", "/metrics", "Bearer " + kToken, "", ""};
    HttpReply r;
    // The first wrong token leaves the minute at t0 + 60 s, so at 10 s there are 50 s to wait, and
    // at 59 s there is 1.
    EXPECT_EQ(status(access, right_form, t0 + 10s, &r), 429);
    EXPECT_EQ(field(r, "Retry-After"), "50");
    EXPECT_EQ(status(access, right_header, t0 + 59s, &r), 429);
    EXPECT_EQ(field(r, "Retry-After"), "1");
    Asked elsewhere = right_header;
    elsewhere.peer = "192.0.2.8";
    EXPECT_EQ(status(access, elsewhere, t0 + 10s), 0);
    // Four wrong tokens, from 1 to 4 s, are still within the minute. The next wrong one makes five
    // and is itself answered 401; only the request after it meets the 429. The right token served
    // here has not wiped the count, and the attempts refused at 10 and 59 s were not added to it.
    EXPECT_EQ(status(access, right_header, t0 + 60s), 0) << "the first wrong one is a minute old";
    EXPECT_EQ(status(access, wrong_form, t0 + 60s), 401);
    EXPECT_EQ(status(access, right_form, t0 + 60s), 429) << "five within the last minute again";
    // Pages and a session's requests carry no guess, and are not refused.
    EXPECT_EQ(status(access, {"GET", "/login", "", "", ""}, t0 + 61s), 200);
}

TEST(LoginSessions, IdsAreRandomAndTheOldestGivesWayToANewLogin) {
    // Sessions of 60 s, three at most. All four are opened at the same instant, so the oldest must
    // be told by the order of opening, not by the clock.
    LoginSessions sessions(60s, 3);
    const auto t0 = Clock::now();
    std::vector<std::string> ids;
    std::set<std::string> distinct;
    for (int i = 0; i < 4; ++i) {
        ids.push_back(sessions.open(t0));
        distinct.insert(ids.back());
        EXPECT_EQ(ids.back().find_first_not_of("0123456789abcdef"), std::string::npos);
    }
    EXPECT_EQ(distinct.size(), 4U);
    EXPECT_FALSE(sessions.holds(ids[0], t0)) << "the oldest made room";
    for (int i = 1; i < 4; ++i) EXPECT_TRUE(sessions.holds(ids[i], t0)) << i;
    // An id cut by one character is no session, and neither is an empty one, as a request without
    // the cookie would give.
    EXPECT_FALSE(sessions.holds(ids[1].substr(0, 63), t0));
    EXPECT_FALSE(sessions.holds("", t0));
}

TEST(FormField, ValuesAreDecodedAsABrowserEncodesThem) {
    // The body is split at '&' and '=' before it is decoded, so %26 and %2B come out as plain
    // characters while a bare '+' becomes a space. A name must match whole: tokenx is not token. A
    // name without '=' has an empty value, and a broken escape such as %zz stays as written.
    struct Case {
        const char* body;
        const char* value;
    };
    for (const Case& c : std::vector<Case>{{"token=abc", "abc"},
                                           {"a=1&token=a%2Bb%26c&b=2", "a+b&c"},
                                           {"token=a+b", "a b"},
                                           {"tokenx=1&token", ""},
                                           {"token=%zz%4", "%zz%4"},
                                           {"", ""}}) {
        EXPECT_EQ(form_field(c.body, "token"), c.value) << c.body;
    }
}

}  // namespace
}  // namespace devhost
