#include "devhost/control/control_socket.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>

#include <boost/asio/io_context.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <json/value.h>

#include "devhost/format/json_text.h"
#include "devhost/serve/service_loop.h"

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

namespace asio = boost::asio;
using Local = asio::local::stream_protocol;

class ControlSession;

// What the loop's handlers share; theirs alone but for `mutex`'s members,
// which the destructor waits on.
struct ControlSocket::Shared {
    explicit Shared(Handler h) : handler(std::move(h)) {}

    Handler handler;
    asio::io_context* io = nullptr;
    std::optional<Local::acceptor> listener;
    std::optional<asio::steady_timer> retry;  // after an accept that failed for want of room
    bool stopping = false;
    std::size_t clients = 0;
    std::map<std::uint64_t, std::weak_ptr<ControlSession>> open;
    std::uint64_t next_id = 0;

    std::mutex mutex;
    std::condition_variable changed;
    bool stopped = false;  // no connection is accepted any more
    std::size_t live = 0;  // sessions not yet destroyed

    void stop();
    void accept(const std::shared_ptr<Shared>& self);
    void admit(const std::shared_ptr<Shared>& self, int connection);
};

namespace {

// The reply polled for while the links serve it: often at once, at most
// this often while a link is in the middle of its cycle.
constexpr std::chrono::milliseconds kFirstLook{1};
constexpr std::chrono::milliseconds kLongestLook{10};

// Said without waiting: a short line fits a fresh socket's buffer.
void say_at_once(int connection, const std::string& line) {
    const std::string data = line + "\n";
    [[maybe_unused]] const ssize_t n =
        ::send(connection, data.data(), data.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
}

}  // namespace

// One connection: its line read against its deadline, its request served,
// its reply written, all as handlers on the loop.
class ControlSession : public std::enable_shared_from_this<ControlSession> {
public:
    ControlSession(std::shared_ptr<ControlSocket::Shared> shared, int connection, std::uint64_t id)
        : shared_(std::move(shared)), socket_(*shared_->io), timer_(*shared_->io), id_(id) {
        boost::system::error_code ignored;
        socket_.assign(Local(), connection, ignored);
        ++shared_->clients;
        std::lock_guard<std::mutex> lock(shared_->mutex);
        ++shared_->live;
    }
    ~ControlSession() {
        --shared_->clients;
        shared_->open.erase(id_);
        std::lock_guard<std::mutex> lock(shared_->mutex);
        --shared_->live;
        shared_->changed.notify_all();
    }
    ControlSession(const ControlSession&) = delete;
    ControlSession& operator=(const ControlSession&) = delete;

    void begin() {
        // The file's permissions already keep others out; this also holds
        // where the socket's directory lets others replace the file.
        if (const std::string refused = peer_refusal(socket_.native_handle()); !refused.empty()) {
            return send(error_reply(refused));
        }
        reading_ = true;
        timer_.expires_after(ControlSocket::kRequestTime);
        timer_.async_wait([self = shared_from_this()](boost::system::error_code ec) {
            if (ec || !self->reading_) return;
            self->reading_ = false;
            boost::system::error_code ignored;
            self->socket_.cancel(ignored);
            self->send(error_reply("no complete request line within " +
                                   std::to_string(ControlSocket::kRequestTime.count()) + " ms"));
        });
        read();
    }

    // A stop drops a connection whose line has not come; one being served
    // is answered all the same.
    void drop_unread() {
        if (!reading_) return;
        reading_ = false;
        close();
    }

private:
    void read() {
        socket_.async_read_some(
            asio::buffer(buffer_),
            [self = shared_from_this()](boost::system::error_code ec, std::size_t n) {
                self->on_read(ec, n);
            });
    }

    void on_read(boost::system::error_code ec, std::size_t n) {
        if (!reading_) return;
        // Gone before the line was complete, or broken: nobody to answer.
        if (ec) return close();
        const char* end = std::find(buffer_.data(), buffer_.data() + n, '\n');
        request_.append(buffer_.data(), static_cast<std::size_t>(end - buffer_.data()));
        if (request_.size() > ControlSocket::kMaxRequestBytes) {
            reading_ = false;
            return send(error_reply("the request is longer than " +
                                    std::to_string(ControlSocket::kMaxRequestBytes) + " bytes"));
        }
        if (end == buffer_.data() + n) return read();
        reading_ = false;
        timer_.cancel();
        if (!request_.empty() && request_.back() == '\r') request_.pop_back();
        try {
            pending_.emplace(shared_->handler(request_));
        } catch (const std::exception& e) {
            return send(error_reply(std::string("the request failed: ") + e.what()));
        }
        look(kFirstLook);
    }

    // The reply once the links have it; the loop serves the others meanwhile.
    void look(std::chrono::milliseconds next) {
        bool ready = false;
        try {
            ready = pending_->ready();
        } catch (const std::exception& e) {
            return send(error_reply(std::string("the request failed: ") + e.what()));
        }
        if (!ready) {
            timer_.expires_after(next);
            timer_.async_wait([self = shared_from_this(), next](boost::system::error_code ec) {
                if (!ec) self->look(std::min(next * 2, kLongestLook));
            });
            return;
        }
        std::string reply;
        try {
            reply = pending_->take();
        } catch (const std::exception& e) {
            reply = error_reply(std::string("the request failed: ") + e.what());
        }
        pending_.reset();
        send(reply);
    }

    // Stopping does not cut a reply short: only the deadline does.
    void send(const std::string& line) {
        out_ = line + "\n";
        timer_.expires_after(ControlSocket::kReplyTime);
        timer_.async_wait([self = shared_from_this()](boost::system::error_code ec) {
            if (!ec) self->close();
        });
        asio::async_write(
            socket_, asio::buffer(out_),
            [self = shared_from_this()](boost::system::error_code, std::size_t) { self->close(); });
    }

    void close() {
        boost::system::error_code ignored;
        timer_.cancel();
        socket_.close(ignored);
    }

    std::shared_ptr<ControlSocket::Shared> shared_;
    Local::socket socket_;
    asio::steady_timer timer_;
    std::array<char, 4096> buffer_{};
    std::string request_;
    std::optional<PendingReply> pending_;
    std::string out_;
    std::uint64_t id_;
    bool reading_ = false;
};

void ControlSocket::Shared::stop() {
    if (stopping) return;
    stopping = true;
    boost::system::error_code ignored;
    if (listener) listener->close(ignored);
    if (retry) retry->cancel();
    for (const auto& [id, weak] : std::map(open)) {
        if (const auto session = weak.lock()) session->drop_unread();
    }
    std::lock_guard<std::mutex> lock(mutex);
    stopped = true;
    changed.notify_all();
}

void ControlSocket::Shared::accept(const std::shared_ptr<Shared>& self) {
    listener->async_wait(Local::acceptor::wait_read, [self](boost::system::error_code ec) {
        if (self->stopping || ec == asio::error::operation_aborted) return;
        const int connection = ec ? -1
                                  : ::accept4(self->listener->native_handle(), nullptr, nullptr,
                                              SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (connection >= 0) {
            self->admit(self, connection);
        } else if (ec || (errno != EINTR && errno != ECONNABORTED && errno != EAGAIN)) {
            // Out of descriptors or memory: let it pass rather than spin.
            self->retry->expires_after(std::chrono::milliseconds(50));
            self->retry->async_wait([self](boost::system::error_code e) {
                if (!e && !self->stopping) self->accept(self);
            });
            return;
        }
        self->accept(self);
    });
}

// Served beside the others, or turned away at once when kMaxClients are.
void ControlSocket::Shared::admit(const std::shared_ptr<Shared>& self, int connection) {
    if (clients >= kMaxClients) {
        say_at_once(connection,
                    error_reply("the control socket serves " + std::to_string(kMaxClients) +
                                " clients at once and all are busy; try again"));
        ::close(connection);
        return;
    }
    const std::uint64_t id = next_id++;
    auto session = std::make_shared<ControlSession>(self, connection, id);
    open.emplace(id, session);
    session->begin();
}

std::string error_reply(const std::string& message) {
    Json::Value v;
    v["ok"] = false;
    v["error"] = message;
    return json_text(v);
}

ControlSocket::ControlSocket(std::string path, Handler handler) : path_(std::move(path)) {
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
    shared_ = std::make_shared<Shared>(std::move(handler));
}

ControlSocket::~ControlSocket() {
    request_stop();
    if (shared_ && shared_->io != nullptr) {
        std::unique_lock<std::mutex> lock(shared_->mutex);
        shared_->changed.wait(lock, [&] { return shared_->stopped && shared_->live == 0; });
        lock.unlock();
        // After the handlers the stop cut short, and on the loop: the
        // acceptor goes before the loop it is on can.
        run_on_loop(*shared_->io, [shared = shared_] {
            shared->listener.reset();
            shared->retry.reset();
        });
    }
    if (listen_fd_ >= 0) ::close(listen_fd_);
    struct stat st {};
    if (::lstat(path_.c_str(), &st) == 0 && st.st_dev == device_ && st.st_ino == inode_) {
        ::unlink(path_.c_str());
    }
}

void ControlSocket::start(asio::io_context& loop) {
    if (shared_->io != nullptr) return;
    shared_->io = &loop;
    // The acceptor closes the listening socket when it stops.
    boost::system::error_code ec;
    shared_->listener.emplace(loop);
    shared_->listener->assign(Local(), listen_fd_, ec);
    if (ec) throw ControlSocketError(path_ + ": cannot serve the socket: " + ec.message());
    listen_fd_ = -1;
    shared_->retry.emplace(loop);
    asio::post(loop, [shared = shared_] {
        if (!shared->stopping) shared->accept(shared);
    });
}

void ControlSocket::request_stop() {
    if (!shared_ || shared_->io == nullptr) return;
    asio::post(*shared_->io, [shared = shared_] { shared->stop(); });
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

}  // namespace devhost
