// A TCP relay in front of a web server that lets a browser have a set
// number of answers to one request, then runs `cut` (the test stops the
// server) while that request waits, and from then on closes every
// connection and refuses new ones: a page sees its server stop at a point
// the test chose, however fast the browser's virtual time runs.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support/http_client.h"

class CutOffProxy {
public:
    // `requests`: the starts of the request lines counted ("GET /x ", "GET /x?").
    CutOffProxy(int server_port, std::vector<std::string> requests, int answers,
                std::function<void()> cut)
        : server_(server_port),
          requests_(std::move(requests)),
          answers_(answers),
          cut_(std::move(cut)) {
        // Close-on-exec: a browser started after it would otherwise hold
        // the listener open, and connections would wait in its backlog
        // rather than be refused.
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        ::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(listener_, 16);
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { run(); });
    }
    ~CutOffProxy() {
        stop_ = true;
        thread_.join();
        close_all();
    }
    CutOffProxy(const CutOffProxy&) = delete;
    CutOffProxy& operator=(const CutOffProxy&) = delete;

    int port() const { return port_; }
    bool cut() const { return cut_done_; }

private:
    struct Pair {
        int client, server;
    };

    void run() {
        while (!stop_ && !cut_done_) {
            std::vector<pollfd> p = {{listener_, POLLIN, 0}};
            for (const Pair& c : pairs_) {
                p.push_back({c.client, POLLIN, 0});
                p.push_back({c.server, POLLIN, 0});
            }
            if (::poll(p.data(), p.size(), 20) <= 0) continue;
            if ((p[0].revents & POLLIN) != 0) {
                const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
                const int server = client >= 0 ? http_connect(server_) : -1;
                if (server >= 0) {
                    pairs_.push_back({client, server});
                } else if (client >= 0) {
                    ::close(client);
                }
            }
            for (std::size_t i = 0; i < pairs_.size() && !cut_done_; ++i) {
                if (!relay(pairs_[i], p[1 + 2 * i].revents, p[2 + 2 * i].revents)) {
                    ::close(pairs_[i].client);
                    ::close(pairs_[i].server);
                    pairs_[i].client = pairs_[i].server = -1;
                }
            }
            std::erase_if(pairs_, [](const Pair& c) { return c.client < 0; });
        }
        close_all();
    }

    // False once either side closed.
    bool relay(Pair& c, short from_client, short from_server) {
        char buf[16384];
        if (from_client != 0) {
            const ssize_t n = ::recv(c.client, buf, sizeof buf, 0);
            if (n <= 0) return false;
            // A request line comes whole in the first piece of its request.
            const std::string piece(buf, static_cast<std::size_t>(n));
            for (const std::string& r : requests_) {
                for (std::size_t at = piece.find(r); at != std::string::npos;
                     at = piece.find(r, at + 1)) {
                    if (++asked_ > answers_) {
                        cut_();
                        cut_done_ = true;
                        return true;
                    }
                }
            }
            ::send(c.server, buf, static_cast<std::size_t>(n), MSG_NOSIGNAL);
        }
        if (from_server != 0) {
            const ssize_t n = ::recv(c.server, buf, sizeof buf, 0);
            if (n <= 0) return false;
            ::send(c.client, buf, static_cast<std::size_t>(n), MSG_NOSIGNAL);
        }
        return true;
    }

    void close_all() {
        for (const Pair& c : pairs_) {
            ::close(c.client);
            ::close(c.server);
        }
        pairs_.clear();
        if (listener_ >= 0) ::close(listener_);
        listener_ = -1;
    }

    int server_;
    std::vector<std::string> requests_;
    int answers_;
    std::function<void()> cut_;
    int listener_ = -1;
    int port_ = 0;
    int asked_ = 0;
    std::vector<Pair> pairs_;
    std::atomic<bool> stop_{false}, cut_done_{false};
    std::thread thread_;
};
