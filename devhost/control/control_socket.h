// The controller's control entry: a Unix-domain stream socket that only its
// owner can reach. One request per connection, as one line of at most
// kMaxRequestBytes that must arrive within kRequestTime; the reply is one
// line. A request that is too long or too slow gets an error reply, a peer
// that goes away is dropped.
//
// Every connection waits on one Asio loop, the one the web server and the
// MQTT client share, with deadlines of its own, so that a slow or stalled
// client delays no other and costs a descriptor, not a thread: up to
// kMaxClients at once; a connection beyond them is told so at once and
// closed. A request that waits for a link is looked at again on the loop
// until its reply is ready; the loop never waits for it.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <sys/types.h>

#include "devhost/control/pending_reply.h"

namespace boost::asio {
class io_context;
}  // namespace boost::asio

#include "devhost/serve/control_request.h"

namespace devhost {

// The message names the socket's path and what went wrong.
class ControlSocketError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class ControlSocket {
public:
    // The request line without its line end -> the reply line without it,
    // at once or once the links have served it.
    using Handler = std::function<PendingReply(const std::string& request)>;

    static constexpr std::size_t kMaxRequestBytes = kMaxControlRequestBytes;
    static constexpr std::chrono::milliseconds kRequestTime{2000};
    // A peer that does not read its reply is not waited for longer.
    static constexpr std::chrono::milliseconds kReplyTime{2000};
    static constexpr std::size_t kMaxClients = 32;

    // Creates the socket at `path` with permissions 0600 and listens. A
    // socket file left by an earlier run is replaced; anything else at the
    // path, or a socket that another process still serves, is an error.
    ControlSocket(std::string path, Handler handler);
    // Stops serving, waits for the requests being served, and removes the
    // socket file, if it is still ours. `loop` must still run meanwhile.
    ~ControlSocket();
    ControlSocket(const ControlSocket&) = delete;
    ControlSocket& operator=(const ControlSocket&) = delete;

    // Serves on `loop`, which must run until the socket is destroyed.
    void start(boost::asio::io_context& loop);
    void request_stop();  // requests being served are finished first

    const std::string& path() const { return path_; }

    struct Shared;  // the loop's part; only control_socket.cpp knows it

private:
    std::string path_;
    int listen_fd_ = -1;  // the acceptor's once started
    dev_t device_ = 0;    // of the socket file we made, to remove only that one
    ino_t inode_ = 0;
    std::shared_ptr<Shared> shared_;
};

// Why the peer of this connection is not served, or empty when it is the
// controller's own user or root. A peer whose credentials cannot be read is
// refused.
std::string peer_refusal(int connection);

// {"ok": false, "error": message}: the reply to a request that failed.
std::string error_reply(const std::string& message);

}  // namespace devhost
