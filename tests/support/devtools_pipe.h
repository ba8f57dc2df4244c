// Debian's chromium without a window, driven as a person drives it: pages
// opened, forms filled in and sent, what they show read back, over the
// DevTools protocol on the pipe chromium reads from descriptor 3 and writes
// to descriptor 4 (messages of JSON, each ended by a NUL). Every wait is
// bounded; chromium is killed when the test is done with it.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <json/reader.h>
#include <json/value.h>
#include <json/writer.h>

class DevtoolsPipe {
public:
    // `argv` as HeadlessBrowser::argv gives it, with extra flags; stderr
    // goes to `err_path`.
    DevtoolsPipe(std::vector<std::string> argv, const std::string& err_path) {
        int to_browser[2];
        int from_browser[2];
        if (::pipe2(to_browser, O_CLOEXEC) != 0 || ::pipe2(from_browser, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe failed");
        argv.emplace_back("--remote-debugging-pipe");
        pid_ = ::fork();
        if (pid_ < 0) throw std::runtime_error("fork failed");
        if (pid_ == 0) {
            const int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const int null = ::open("/dev/null", O_RDWR);
            ::dup2(null, 0);
            ::dup2(err, 1);
            ::dup2(err, 2);
            ::dup2(to_browser[0], 3);
            ::dup2(from_browser[1], 4);
            std::vector<char*> args;
            for (auto& a : argv) args.push_back(a.data());
            args.push_back(nullptr);
            ::execvp(args[0], args.data());
            ::_exit(127);
        }
        ::close(to_browser[0]);
        ::close(from_browser[1]);
        out_ = to_browser[1];
        in_ = from_browser[0];
    }
    // Closed as a person closes it, so that its renderers end with it;
    // killed when it does not end within 3 s.
    ~DevtoolsPipe() {
        try {
            call("Browser.close");
        } catch (const std::runtime_error&) {
        }
        ::close(out_);
        ::close(in_);
        int status = 0;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
        while (::waitpid(pid_, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() >= end) {
                ::kill(pid_, SIGKILL);
                ::waitpid(pid_, &status, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    DevtoolsPipe(const DevtoolsPipe&) = delete;
    DevtoolsPipe& operator=(const DevtoolsPipe&) = delete;

    // The result of `method`; throws std::runtime_error with the browser's
    // error, or when no answer comes within 10 s. `session`: a page's.
    Json::Value call(const std::string& method, const Json::Value& params = Json::objectValue,
                     const std::string& session = "") {
        Json::Value message;
        message["id"] = ++last_id_;
        message["method"] = method;
        message["params"] = params;
        if (!session.empty()) message["sessionId"] = session;
        Json::StreamWriterBuilder w;
        w["indentation"] = "";
        std::string text = Json::writeString(w, message);
        text.push_back('\0');
        if (::write(out_, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
            throw std::runtime_error(method + ": the browser's pipe is closed");
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        for (;;) {
            const Json::Value answer = next(end, method);
            if (answer["id"].asInt() != last_id_) continue;  // an event
            if (answer.isMember("error"))
                throw std::runtime_error(method + ": " + answer["error"].toStyledString());
            return answer["result"];
        }
    }

    // A new page at `url`; its session, for evaluate().
    std::string open(const std::string& url) {
        Json::Value target;
        target["url"] = url;
        const std::string id = call("Target.createTarget", target)["targetId"].asString();
        Json::Value attach;
        attach["targetId"] = id;
        attach["flatten"] = true;
        return call("Target.attachToTarget", attach)["sessionId"].asString();
    }

    // `expression` run in the page, a promise awaited; its value.
    Json::Value evaluate(const std::string& session, const std::string& expression) {
        Json::Value p;
        p["expression"] = expression;
        p["awaitPromise"] = true;
        p["returnByValue"] = true;
        const Json::Value r = call("Runtime.evaluate", p, session);
        if (r.isMember("exceptionDetails")) return Json::Value();
        return r["result"]["value"];
    }

    // Whether `expression` came true within `limit`, asked every 50 ms
    // (a page that is being left throws, and is asked again).
    bool until(const std::string& session, const std::string& expression,
               std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            try {
                if (evaluate(session, "Boolean(" + expression + ")").asBool()) return true;
            } catch (const std::runtime_error&) {
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

private:
    Json::Value next(std::chrono::steady_clock::time_point end, const std::string& method) {
        for (;;) {
            const std::size_t nul = buffer_.find('\0');
            if (nul != std::string::npos) {
                Json::Value v;
                Json::CharReaderBuilder b;
                std::unique_ptr<Json::CharReader> r(b.newCharReader());
                std::string why;
                r->parse(buffer_.data(), buffer_.data() + nul, &v, &why);
                buffer_.erase(0, nul + 1);
                return v;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                end - std::chrono::steady_clock::now());
            pollfd p{in_, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0)
                throw std::runtime_error(method + ": no answer from the browser");
            char chunk[65536];
            const ssize_t n = ::read(in_, chunk, sizeof chunk);
            if (n <= 0) throw std::runtime_error(method + ": the browser has gone");
            buffer_.append(chunk, static_cast<std::size_t>(n));
        }
    }

    pid_t pid_ = -1;
    int out_ = -1;
    int in_ = -1;
    int last_id_ = 0;
    std::string buffer_;
};
