// The controller's control entry: a Unix-domain stream socket that only its
// owner can reach. One request per connection, as one line of at most
// kMaxRequestBytes that must arrive within kRequestTime; the reply is one
// line. A request that is too long or too slow gets an error reply, a peer
// that goes away is dropped.
//
// Each connection is served on a thread of its own, with deadlines of its
// own, so that a slow or stalled client delays no other: up to kMaxClients
// at once; a connection beyond them is told so at once and closed.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <list>
#include <stdexcept>
#include <string>
#include <sys/types.h>
#include <thread>

#include "devhost/serve/control_request.h"

namespace devhost {

// The message names the socket's path and what went wrong.
class ControlSocketError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class ControlSocket {
public:
    // The request line without its line end -> the reply line without it.
    using Handler = std::function<std::string(const std::string& request)>;

    static constexpr std::size_t kMaxRequestBytes = kMaxControlRequestBytes;
    static constexpr std::chrono::milliseconds kRequestTime{2000};
    // A peer that does not read its reply is not waited for longer.
    static constexpr std::chrono::milliseconds kReplyTime{2000};
    static constexpr std::size_t kMaxClients = 32;

    // Creates the socket at `path` with permissions 0600 and listens. A
    // socket file left by an earlier run is replaced; anything else at the
    // path, or a socket that another process still serves, is an error.
    ControlSocket(std::string path, Handler handler);
    // Stops serving and removes the socket file, if it is still ours.
    ~ControlSocket();
    ControlSocket(const ControlSocket&) = delete;
    ControlSocket& operator=(const ControlSocket&) = delete;

    void start();         // accepts on a thread of its own
    void request_stop();  // requests being served are finished first

    const std::string& path() const { return path_; }

private:
    struct Client {
        std::thread thread;
        std::atomic<bool> done{false};
    };
    void run();
    void admit(int connection);
    void reap(bool all);
    void serve(int connection);
    bool wait_for(int fd, short events, std::chrono::steady_clock::time_point deadline);
    void send_line(int connection, const std::string& line);

    std::string path_;
    Handler handler_;
    int listen_fd_ = -1;
    int wake_[2] = {-1, -1};  // a byte here ends the serving thread's waits
    dev_t device_ = 0;        // of the socket file we made, to remove only that one
    ino_t inode_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::list<Client> clients_;  // the accepting thread's alone
};

// Why the peer of this connection is not served, or empty when it is the
// controller's own user or root. A peer whose credentials cannot be read is
// refused.
std::string peer_refusal(int connection);

// {"ok": false, "error": message}: the reply to a request that failed.
std::string error_reply(const std::string& message);

}  // namespace devhost
