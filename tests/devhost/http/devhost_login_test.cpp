// Logging in to devhost's page from another machine: devhost serves HTTPS
// with a certificate the test makes, a real browser (Debian's chromium,
// trusting that one certificate only) logs in through the form, sees the
// meter's values, logs out and is refused; scripts keep their bearer token,
// and wrong tokens are bounded, over a real socket.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <json/value.h>

#include "tests/support/child_process.h"
#include "tests/support/devtools_pipe.h"
#include "tests/support/eventually.h"
#include "tests/support/headless_browser.h"
#include "tests/support/http_client.h"
#include "tests/support/sim_process.h"
#include "tests/support/temp_work_dir.h"
#include "tests/support/target_command.h"

namespace {

using namespace std::chrono_literals;

// Runs the real devhost program against a simulated meter and logs in to it as clients would: a
// browser over HTTPS, raw sockets over plain HTTP. The fixture's start writes the token and the
// configuration, launches devhost and learns scheme and port from its stderr, so it has to come
// before any request. Two tests then take a session through login and use, and finish with
// expect_never_logged, which stops devhost and searches its output. The certificate test does
// without start, since there devhost must exit without serving.
const std::string kToken = "tk-7c1e-never-logged";

class DevhostLogin : public ::testing::Test {
protected:
    std::string path(const std::string& name) const { return (work.path() / name).string(); }

    // devhost polling yd2010-sim, its "http" member `http`, the token in
    // http.token; the port it serves on.
    void start(const std::string& http) {
        meter = std::make_unique<simtest::SimProcess>(
            std::vector<std::string>{"--tcp", "0", "--no-noise"});
        work.write("http.token", kToken + "\n");
        work.write("controller.json", R"({"http": )" + http + R"(,
          "devices": [{"type": "yd2010", "data_id": 12, "interval_ms": 100,
            "settings": {"tcp": "127.0.0.1:)" +
                                          std::to_string(meter->port()) + R"("}}]})");
        std::vector<std::string> argv = target_command(DEVHOST_PATH);
        argv.insert(argv.end(), {"run", path("controller.json"), "--seconds", "60"});
        devhost = std::make_unique<ChildProcess>(argv, path("devhost.out"), path("devhost.err"));
        // "devhost: http: serving on https://127.0.0.1:PORT/ (...)"
        ASSERT_TRUE(eventually(
            [&] {
                const std::string err = devhost->err();
                const std::size_t on = err.find("serving on ");
                // A half-written line lacks the closing slash and space, so the next poll tries
                // again; the slashes after the scheme are not followed by a space and cannot
                // match.
                const std::size_t end = err.find("/ ", on);
                if (on == std::string::npos || end == std::string::npos) return false;
                const std::string url = err.substr(on + 11, end - on - 11);
                scheme = url.substr(0, url.find("://"));
                port = std::atoi(url.substr(url.rfind(':') + 1).c_str());
                return port > 0;
            },
            20s))
            << devhost->err();
    }

    // After a clean stop: nothing devhost wrote holds `secret`.
    void expect_never_logged(const std::string& secret) {
        // Stopping first means the searches below see all devhost wrote, its shutdown lines
        // included; no request can follow this call.
        devhost->signal(SIGTERM);
        EXPECT_EQ(devhost->wait(20s), 0);
        EXPECT_EQ(devhost->err().find(secret), std::string::npos) << devhost->err();
        EXPECT_EQ(devhost->out().find(secret), std::string::npos);
    }

    // Order matters here: browser is built from work's path, and destruction runs backwards, so
    // devhost goes before the meter it polls and the directory's owner goes last.
    TempWorkDir work;
    HeadlessBrowser browser{work.path()};
    std::unique_ptr<simtest::SimProcess> meter;
    std::unique_ptr<ChildProcess> devhost;
    int port = 0;
    std::string scheme;
};

// The base64 of the SHA-256 of the certificate's public key: what chromium
// is told to trust, and nothing else.
std::string make_certificate(const TempWorkDir& work) {
    const std::string dir = work.path().string();
    ChildProcess made(
        {"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
         "-nodes", "-days", "2", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1",
         "-keyout", dir + "/key.pem", "-out", dir + "/cert.pem"},
        dir + "/openssl.out", dir + "/openssl.err");
    if (made.wait(10s) != 0) return {};
    // The argument after the script becomes $0, so the path reaches the shell as data and needs no
    // escaping inside the quoted pipeline.
    ChildProcess spki(
        {"sh", "-c",
         "openssl x509 -pubkey -noout -in \"$0\" | openssl pkey -pubin -outform der | "
         "openssl dgst -sha256 -binary | base64",
         dir + "/cert.pem"},
        dir + "/spki.out", dir + "/spki.err");
    if (spki.wait(10s) != 0) return {};
    std::string hash = spki.out();
    while (!hash.empty() && hash.back() == '\n') hash.pop_back();
    return hash;
}

TEST_F(DevhostLogin, ABrowserLogsInOverHttpsSeesTheValuesAndIsRefusedOnceLoggedOut) {
    if (!browser.found())
        GTEST_SKIP() << "Debian's chromium is not installed (scripts/install-deps.sh)";
    const std::string spki = make_certificate(work);
    ASSERT_FALSE(spki.empty()) << "openssl could not make a certificate";
    // A fatal assertion inside start only leaves start; the macro is what ends the test when
    // devhost never came up.
    ASSERT_NO_FATAL_FAILURE(start(R"({"listen": "127.0.0.1:0", "token_file": "http.token",
        "session_seconds": 900, "tls": {"cert_file": "cert.pem", "key_file": "key.pem"}})"));
    ASSERT_EQ(scheme, "https");
    const std::string origin = "https://127.0.0.1:" + std::to_string(port);

    std::vector<std::string> argv = browser.argv("chromium-login");
    // Virtual time lets the page's clock run ahead of the real one, while this test waits on live
    // answers over the pipe, so that switch is taken out.
    std::erase_if(argv,
                  [](const std::string& a) { return a.rfind("--virtual-time-budget", 0) == 0; });
    argv.push_back("--ignore-certificate-errors-spki-list=" + spki);
    DevtoolsPipe chromium(argv, path("chromium-login.err"));
    const std::string page = chromium.open(origin + "/");
    ASSERT_TRUE(
        chromium.until(page, "location.pathname === '/login' && document.getElementById('token')"))
        << "the page sends a browser without a session to the form";

    // The token is spliced into a single-quoted script string, so it must hold no quote or
    // backslash.
    const auto submit = [&](const std::string& token) {
        chromium.evaluate(page, "document.getElementById('token').value = '" + token +
                                    "'; document.getElementById('login').submit(); true");
    };
    submit("not-" + kToken);
    // While the next page is still loading there may be no message element; the empty object turns
    // that into undefined instead of an exception.
    EXPECT_TRUE(chromium.until(page,
                               "(document.getElementById('message') || {}).textContent"
                               " === \"That is not this devhost's token.\""));

    submit(kToken);
    EXPECT_TRUE(chromium.until(
        page,
        "location.pathname === '/' && document.querySelector('#overview-rows tr[data-id=\"12\"]')"))
        << "the page loads its data with the cookie alone";
    EXPECT_TRUE(chromium.until(page, "!document.getElementById('logout').hidden"));
    EXPECT_EQ(chromium.evaluate(page, "document.cookie").asString(), "")
        << "HttpOnly: no script reads it";
    // DevTools reads the browser's own cookie store, so it shows the HttpOnly cookie that
    // document.cookie has just hidden.
    const Json::Value cookies = chromium.call("Storage.getCookies")["cookies"];
    ASSERT_EQ(cookies.size(), 1U) << cookies.toStyledString();
    const Json::Value& cookie = cookies[0];
    EXPECT_EQ(cookie["name"], "devhost_session");
    EXPECT_EQ(cookie["path"], "/");
    EXPECT_TRUE(cookie["httpOnly"].asBool());
    EXPECT_TRUE(cookie["secure"].asBool());
    EXPECT_EQ(cookie["sameSite"], "Strict");
    // expires counts seconds since the epoch. With session_seconds at 900, a check made 3 s after
    // login leaves about 897, and the bounds allow ten seconds either way.
    const double left = cookie["expires"].asDouble() - static_cast<double>(std::time(nullptr));
    EXPECT_GT(left, 890);
    EXPECT_LT(left, 910);
    // Read before logging out, since the cookie is gone afterwards and devhost's output is still
    // to be searched for it.
    const std::string session = cookie["value"].asString();

    chromium.evaluate(page, "document.getElementById('logout').submit(); true");
    EXPECT_TRUE(
        chromium.until(page, "location.pathname === '/login' && document.getElementById('token')"));
    EXPECT_EQ(chromium.call("Storage.getCookies")["cookies"].size(), 0U);
    EXPECT_EQ(chromium.evaluate(page, "fetch('/api/v1/devices/12').then((r) => r.status)").asInt(),
              401);
    // A script's way over the same TLS: the bearer header.
    EXPECT_EQ(chromium
                  .evaluate(page, "fetch('/api/v1/devices/12', {headers: {Authorization: 'Bearer " +
                                      kToken + "'}}).then((r) => r.status)")
                  .asInt(),
              200);
    EXPECT_EQ(http_get(port, "/metrics").status, 0) << "no plain HTTP on an HTTPS listener";
    expect_never_logged(kToken);
    EXPECT_EQ(devhost->err().find(session), std::string::npos);
}

// Plain HTTP beyond loopback: a script's bearer token and a login's cookie
// serve, and five wrong tokens from an address refuse it, the right one
// too, with the time to wait.
TEST_F(DevhostLogin, OverPlainHttpTheTokenServesAndWrongOnesAreBounded) {
    ASSERT_NO_FATAL_FAILURE(start(R"({"listen": "0.0.0.0:0", "token_file": "http.token"})"));
    ASSERT_EQ(scheme, "http");
    const std::string bearer = "Authorization: Bearer " + kToken + "\r\n";
    EXPECT_EQ(http_get(port, "/api/v1/devices/12", bearer).status, 200);
    // A raw socket keeps the answer's header lines for the cookie checks. The token goes in
    // without form encoding, which holds for letters, digits and hyphens.
    const auto post_login = [&](const std::string& token) {
        const std::string body = "token=" + token;
        const int fd = http_connect(port);
        const std::string request =
            "POST /login HTTP/1.1\r\nHost: d\r\nContent-Type: "
            "application/x-www-form-urlencoded\r\nContent-Length: " +
            std::to_string(body.size()) + "\r\n\r\n" + body;
        ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
        const std::string in = http_read_all(fd, 5s);
        ::close(fd);
        return in;
    };
    const std::string login = post_login(kToken);
    ASSERT_EQ(login.substr(0, 12), "HTTP/1.1 303") << login;
    const std::size_t set = login.find("\r\nSet-Cookie: devhost_session=");
    ASSERT_NE(set, std::string::npos) << login;
    // The line break and "Set-Cookie: " take 14 characters, so the copy starts at the cookie's
    // name. Searching from set + 2 steps over that first line break and finds the one ending the
    // line.
    const std::string cookie = login.substr(set + 14, login.find("\r\n", set + 2) - set - 14);
    // "devhost_session=" is 16 characters long; the id runs from there to the first semicolon.
    const std::string id = cookie.substr(16, cookie.find(';') - 16);
    ASSERT_EQ(id.size(), 64U) << cookie;
    EXPECT_EQ(cookie.find("Secure"), std::string::npos) << "no TLS, no Secure: " << cookie;
    EXPECT_EQ(http_get(port, "/metrics", "Cookie: devhost_session=" + id + "\r\n").status, 200);

    // Five wrong guesses are still answered 401; they use up the allowance, so the next attempt
    // meets 429 although its token is right. The successful login above did not count against it.
    for (int i = 0; i < 5; ++i) {
        const std::string wrong = post_login("guess" + std::to_string(i));
        EXPECT_EQ(wrong.substr(0, 12), "HTTP/1.1 401") << i;
    }
    const std::string refused = post_login(kToken);
    EXPECT_EQ(refused.substr(0, 12), "HTTP/1.1 429") << refused;
    // A second may tick over between the fifth wrong guess and this answer, hence 59 as well as
    // 60.
    EXPECT_TRUE(refused.find("\r\nRetry-After: 60\r\n") != std::string::npos ||
                refused.find("\r\nRetry-After: 59\r\n") != std::string::npos)
        << refused;
    const HttpAnswer header = http_get(port, "/metrics", bearer);
    EXPECT_EQ(header.status, 429) << "the header is the same guess";
    EXPECT_EQ(http_get(port, "/metrics", "Cookie: devhost_session=" + id + "\r\n").status, 200)
        << "a session carries no guess";
    expect_never_logged(kToken);
    EXPECT_EQ(devhost->err().find(id), std::string::npos);
}

// What OpenSSL does not take is told with the member and the file, and
// nothing is served.
TEST_F(DevhostLogin, ACertificateOrKeyOpenSslDoesNotTakeIsRefusedNamingTheFile) {
    ASSERT_FALSE(make_certificate(work).empty());
    work.write("not.pem", "not a certificate\n");
    struct Case {
        const char* cert;
        const char* key;
        const char* member;  // at fault
        const char* file;    // its
    };
    // Each row has one fault. The last gives a readable PEM file that holds a private key and no
    // certificate, so the certificate member is blamed, not the key, which is valid there.
    for (const Case& c : std::vector<Case>{{"not.pem", "key.pem", "cert_file", "not.pem"},
                                           {"cert.pem", "not.pem", "key_file", "not.pem"},
                                           {"key.pem", "key.pem", "cert_file", "key.pem"}}) {
        work.write("controller.json",
                   R"({"http": {"listen": "127.0.0.1:0", "tls": {"cert_file": ")" +
                       std::string(c.cert) + R"(", "key_file": ")" + c.key +
                       R"("}}, "devices": [{"type": "yd2010", "data_id": 1,
                                          "settings": {"tcp": "127.0.0.1:1"}}]})");
        std::vector<std::string> argv = target_command(DEVHOST_PATH);
        argv.insert(argv.end(), {"run", path("controller.json"), "--seconds", "5"});
        // The run is limited to 5 s and the wait to 10, so a devhost that accepted the files would
        // show up in the exit code instead of hanging the test.
        ChildProcess p(argv, path("bad.out"), path("bad.err"));
        EXPECT_EQ(p.wait(10s), 2) << p.err();
        const std::string told = std::string("http.tls.") + c.member + ": " + path(c.file) + ": ";
        EXPECT_NE(p.err().find(told), std::string::npos) << p.err();
        EXPECT_EQ(p.err().find("serving"), std::string::npos) << p.err();
    }
}

}  // namespace
