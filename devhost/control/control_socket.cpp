#include "devhost/control/control_socket.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include <json/value.h>

#include "devhost/format/json_text.h"

namespace devhost {

namespace {

bool fits(const std::string& path) { return path.size() < sizeof(sockaddr_un{}.sun_path); }

sockaddr_un address_of(const std::string& path) {
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::memcpy(a.sun_path, path.c_str(), path.size() + 1);
    return a;
}

std::string why() { return std::strerror(errno); }

// A socket file whose listener has gone refuses connections; one that
// accepts, or is too busy to, belongs to a running process.
bool served_by_someone(const std::string& path) {
    const int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (probe < 0) return false;
    const sockaddr_un a = address_of(path);
    const int rc = ::connect(probe, reinterpret_cast<const sockaddr*>(&a), sizeof a);
    const bool alive = rc == 0 || errno == EAGAIN || errno == EINPROGRESS;
    ::close(probe);
    return alive;
}

}  // namespace

std::string error_reply(const std::string& message) {
    Json::Value v;
    v["ok"] = false;
    v["error"] = message;
    return json_text(v);
}

ControlSocket::ControlSocket(std::string path, Handler handler)
    : path_(std::move(path)), handler_(std::move(handler)) {
    if (path_.empty()) throw ControlSocketError("the control socket needs a path");
    if (!fits(path_)) {
        throw ControlSocketError(path_ + ": longer than a socket path may be (" +
                                 std::to_string(sizeof(sockaddr_un{}.sun_path) - 1) + " bytes)");
    }
    struct stat st {};
    if (::lstat(path_.c_str(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode)) {
            throw ControlSocketError(path_ + ": exists and is not a socket; left as it is");
        }
        if (served_by_someone(path_)) {
            throw ControlSocketError(path_ +
                                     ": another process serves this socket (is a "
                                     "controller running already?)");
        }
        if (::unlink(path_.c_str()) != 0 && errno != ENOENT) {
            throw ControlSocketError(path_ + ": cannot remove the stale socket: " + why());
        }
    } else if (errno != ENOENT) {
        throw ControlSocketError(path_ + ": cannot look at the path: " + why());
    }

    // Bound in a directory that only we can enter and given its permissions
    // there, then linked into place: at its own path the socket never has
    // other permissions than 0600, whatever the umask and whatever other
    // threads do meanwhile. link() also refuses to replace anything that
    // appeared at the path since the check above.
    const std::string parent = std::filesystem::path(path_).parent_path().string();
    std::string private_dir = (parent.empty() ? "." : parent) + "/.devhost-ctl-XXXXXX";
    if (::mkdtemp(private_dir.data()) == nullptr) {
        throw ControlSocketError(path_ + ": cannot create a private directory beside it: " + why());
    }
    const std::string bound = private_dir + "/s";
    const auto give_up = [&](const std::string& message) {
        const std::string text = path_ + ": " + message;
        if (listen_fd_ >= 0) ::close(listen_fd_);
        listen_fd_ = -1;
        ::unlink(bound.c_str());
        ::rmdir(private_dir.c_str());
        throw ControlSocketError(text);
    };
    if (!fits(bound)) give_up("its directory's path is too long to bind a socket in it");
    listen_fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listen_fd_ < 0) give_up("cannot create a socket: " + why());
    const sockaddr_un a = address_of(bound);
    if (::bind(listen_fd_, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
        give_up("cannot bind: " + why());
    }
    if (::chmod(bound.c_str(), 0600) != 0) give_up("cannot restrict its permissions: " + why());
    if (::listen(listen_fd_, 16) != 0) give_up("cannot listen: " + why());
    if (::link(bound.c_str(), path_.c_str()) != 0)
        give_up("cannot put the socket in place: " + why());
    ::unlink(bound.c_str());
    ::rmdir(private_dir.c_str());
    if (::lstat(path_.c_str(), &st) == 0) {
        device_ = st.st_dev;
        inode_ = st.st_ino;
    }
    if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) {
        const std::string text = path_ + ": cannot create the wake-up pipe: " + why();
        ::close(listen_fd_);
        ::unlink(path_.c_str());
        throw ControlSocketError(text);
    }
}

ControlSocket::~ControlSocket() {
    request_stop();
    if (thread_.joinable()) thread_.join();
    ::close(listen_fd_);
    ::close(wake_[0]);
    ::close(wake_[1]);
    struct stat st {};
    if (::lstat(path_.c_str(), &st) == 0 && st.st_dev == device_ && st.st_ino == inode_) {
        ::unlink(path_.c_str());
    }
}

void ControlSocket::start() {
    if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
}

void ControlSocket::request_stop() {
    if (stop_.exchange(true)) return;
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(wake_[1], &byte, 1);
}

bool ControlSocket::wait_for(int fd, short events, std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        if (stop_) return false;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd fds[2] = {{fd, events, 0}, {wake_[0], POLLIN, 0}};
        const int rc = ::poll(fds, 2, static_cast<int>(left.count()));
        if (rc < 0 && errno != EINTR) return false;
        if (rc > 0 && fds[1].revents != 0) return false;
        if (rc > 0 && fds[0].revents != 0) return true;
    }
}

void ControlSocket::run() {
    while (!stop_) {
        pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno != EINTR) std::this_thread::sleep_for(std::chrono::milliseconds(50));
            continue;
        }
        if (fds[1].revents != 0) break;
        if ((fds[0].revents & POLLIN) == 0) continue;
        const int connection =
            ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (connection < 0) {
            // Out of descriptors or memory: let it pass rather than spin.
            if (errno != EINTR && errno != ECONNABORTED && errno != EAGAIN) {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
            continue;
        }
        reap(false);
        admit(connection);
    }
    reap(true);
}

// Served beside the others, or turned away at once when kMaxClients are.
void ControlSocket::admit(int connection) {
    if (clients_.size() >= kMaxClients) {
        send_line(connection,
                  error_reply("the control socket serves " + std::to_string(kMaxClients) +
                              " clients at once and all are busy; try again"));
        ::close(connection);
        return;
    }
    Client& c = clients_.emplace_back();
    try {
        c.thread = std::thread([this, connection, &c] {
            serve(connection);
            ::close(connection);
            c.done = true;
        });
    } catch (const std::system_error&) {
        clients_.pop_back();
        send_line(connection, error_reply("the controller cannot start a thread for this "
                                          "request; try again"));
        ::close(connection);
    }
}

// Joins the clients that are done, or, when stopping, every one.
void ControlSocket::reap(bool all) {
    for (auto it = clients_.begin(); it != clients_.end();) {
        if (all || it->done) {
            it->thread.join();
            it = clients_.erase(it);
        } else {
            ++it;
        }
    }
}

std::string peer_refusal(int connection) {
    ucred peer{};
    socklen_t peer_size = sizeof peer;
    if (::getsockopt(connection, SOL_SOCKET, SO_PEERCRED, &peer, &peer_size) != 0) {
        return "the controller cannot tell who is asking (SO_PEERCRED: " + why() +
               "), so it serves nobody on this connection";
    }
    if (peer.uid != ::geteuid() && peer.uid != 0) {
        return "only the controller's own user may use this socket";
    }
    return "";
}

void ControlSocket::serve(int connection) {
    // The file's permissions already keep others out; this also holds where
    // the socket's directory lets others replace the file.
    if (const std::string refused = peer_refusal(connection); !refused.empty()) {
        send_line(connection, error_reply(refused));
        return;
    }

    const auto deadline = std::chrono::steady_clock::now() + kRequestTime;
    std::string request;
    char buffer[4096];
    for (;;) {
        if (!wait_for(connection, POLLIN, deadline)) {
            if (!stop_) {
                send_line(connection, error_reply("no complete request line within " +
                                                  std::to_string(kRequestTime.count()) + " ms"));
            }
            return;
        }
        const ssize_t n = ::recv(connection, buffer, sizeof buffer, 0);
        if (n == 0) return;  // gone before the line was complete: nobody to answer
        if (n < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
            return;
        }
        const char* end = std::find(buffer, buffer + n, '\n');
        request.append(buffer, static_cast<std::size_t>(end - buffer));
        if (request.size() > kMaxRequestBytes) {
            send_line(connection, error_reply("the request is longer than " +
                                              std::to_string(kMaxRequestBytes) + " bytes"));
            return;
        }
        if (end != buffer + n) break;
    }
    if (!request.empty() && request.back() == '\r') request.pop_back();

    std::string reply;
    try {
        reply = handler_(request);
    } catch (const std::exception& e) {
        reply = error_reply(std::string("the request failed: ") + e.what());
    }
    send_line(connection, reply);
}

void ControlSocket::send_line(int connection, const std::string& line) {
    const std::string data = line + "\n";
    const auto deadline = std::chrono::steady_clock::now() + kReplyTime;
    std::size_t sent = 0;
    while (sent < data.size()) {
        const ssize_t n = ::send(connection, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
            // Stopping does not cut a reply short: only the deadline does.
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return;
            pollfd p{connection, POLLOUT, 0};
            ::poll(&p, 1, static_cast<int>(left.count()));
            continue;
        }
        return;  // the peer has gone
    }
}

}  // namespace devhost
