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
#include <mutex>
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
        acceptor_ = std::thread([this] { accept_all(); });
    }
    ~CutOffProxy() {
        stop_ = true;
        acceptor_.join();
        close_all();
    }
    CutOffProxy(const CutOffProxy&) = delete;
    CutOffProxy& operator=(const CutOffProxy&) = delete;

    int port() const { return port_; }
    bool cut() const { return cut_done_; }

private:
    // Each connection relayed by a thread of its own: a browser that reads
    // one connection late (a large file, a throttled frame) holds up that
    // connection alone, never the answers on its others.
    void accept_all() {
        while (!stop_ && !cut_done_) {
            pollfd p = {listener_, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0) continue;
            const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) continue;
            const int server = http_connect(server_);
            if (server < 0) {
                ::close(client);
                continue;
            }
            const std::lock_guard<std::mutex> lock(mutex_);
            fds_.push_back(client);
            fds_.push_back(server);
            relays_.emplace_back([this, client, server] { relay(client, server); });
        }
        // Cut: every connection ends and no new one is taken.
        const std::lock_guard<std::mutex> lock(mutex_);
        for (const int fd : fds_) ::shutdown(fd, SHUT_RDWR);
        ::close(listener_);
        listener_ = -1;
    }

    void relay(int client, int server) {
        char buf[16384];
        while (!stop_ && !cut_done_) {
            pollfd p[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
            if (::poll(p, 2, 20) <= 0) continue;
            if (p[0].revents != 0) {
                const ssize_t n = ::recv(client, buf, sizeof buf, 0);
                if (n <= 0 || counts_to_the_cut(std::string(buf, static_cast<std::size_t>(n))))
                    break;
                if (::send(server, buf, static_cast<std::size_t>(n), MSG_NOSIGNAL) != n) break;
            }
            if (p[1].revents != 0) {
                const ssize_t n = ::recv(server, buf, sizeof buf, 0);
                if (n <= 0 || ::send(client, buf, static_cast<std::size_t>(n), MSG_NOSIGNAL) != n)
                    break;
            }
        }
        ::shutdown(client, SHUT_RDWR);
        ::shutdown(server, SHUT_RDWR);
    }

    // True once the request in `piece` is one more than the answers let
    // through: the cut is made and the request goes no further. A request
    // line comes whole in the first piece of its request.
    bool counts_to_the_cut(const std::string& piece) {
        for (const std::string& r : requests_) {
            for (std::size_t at = piece.find(r); at != std::string::npos;
                 at = piece.find(r, at + 1)) {
                if (++asked_ > answers_ && !cut_done_.exchange(true)) {
                    cut_();
                    return true;
                }
            }
        }
        return cut_done_;
    }

    void close_all() {
        for (std::thread& t : relays_) t.join();
        relays_.clear();
        for (const int fd : fds_) ::close(fd);
        fds_.clear();
        if (listener_ >= 0) ::close(listener_);
        listener_ = -1;
    }

    int server_;
    std::vector<std::string> requests_;
    int answers_;
    std::function<void()> cut_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<int> asked_{0};
    std::mutex mutex_;
    std::vector<int> fds_;
    std::vector<std::thread> relays_;
    std::atomic<bool> stop_{false}, cut_done_{false};
    std::thread acceptor_;
};
