#include "devhost/link/tcp_transport.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include <modbus/modbus.h>

#include "rtu/rtu_frame.h"

namespace devhost {

namespace {

constexpr std::size_t kTcpHeaderBeforeUnit = 6;  // transaction, protocol, length
// A peer that takes no more of a request is a link that is down.
constexpr auto kSendStall = std::chrono::seconds(1);

// Connects one address by `deadline`; -1 with `error` saying why.
Task<int> connect_before(EventLoop& loop, const addrinfo& a,
                         TcpTransport::Clock::time_point deadline, std::string& error) {
    const int fd =
        ::socket(a.ai_family, a.ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a.ai_protocol);
    if (fd < 0) {
        error = std::strerror(errno);
        co_return -1;
    }
    loop.watch(fd);
    bool ready = true;
    if (::connect(fd, a.ai_addr, a.ai_addrlen) != 0) {
        if (errno != EINPROGRESS) {
            error = std::strerror(errno);
            loop.forget(fd);
            ::close(fd);
            co_return -1;
        }
        ready = co_await loop.writable(fd, deadline);
    }
    int so_error = 0;
    socklen_t len = sizeof so_error;
    if (!ready) {
        error = "no connection within the timeout";
    } else if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &so_error, &len) != 0) {
        error = std::strerror(errno);
    } else if (so_error != 0) {
        error = std::strerror(so_error);
    } else {
        // A request goes out in one segment, as it would onto the line.
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        co_return fd;
    }
    loop.forget(fd);
    ::close(fd);
    co_return -1;
}

// A name is resolved on a thread of its own, so that a slow name server
// holds up only this link and not the others its loop serves; an address
// is taken at once.
struct Resolved {
    int rc = 0;
    addrinfo* found = nullptr;
};

class Resolve {
public:
    Resolve(EventLoop& loop, std::string host, std::string service)
        : loop_(loop), host_(std::move(host)), service_(std::move(service)) {}

    bool await_ready() {
        addrinfo hints = hints_for(AI_NUMERICHOST);
        result_.rc = ::getaddrinfo(host_.c_str(), service_.c_str(), &hints, &result_.found);
        return result_.rc != EAI_NONAME;
    }
    void await_suspend(std::coroutine_handle<> h) {
        std::thread([this, h] {
            addrinfo hints = hints_for(0);
            result_.rc = ::getaddrinfo(host_.c_str(), service_.c_str(), &hints, &result_.found);
            loop_.post([h] { h.resume(); });
        }).detach();
    }
    Resolved await_resume() const { return result_; }

private:
    static addrinfo hints_for(int flags) {
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        hints.ai_flags = flags;
        return hints;
    }

    EventLoop& loop_;
    std::string host_;
    std::string service_;
    Resolved result_;
};

}  // namespace

TcpTransport::TcpTransport(std::string host, int port, Framing framing)
    : host_(std::move(host)), port_(port), framing_(framing) {}

TcpTransport::~TcpTransport() { close(); }

Task<bool> TcpTransport::open(std::chrono::milliseconds timeout, std::string& error) {
    if (fd_ >= 0) co_return true;
    const auto deadline = Clock::now() + timeout;
    EventLoop& loop = *EventLoop::current();
    const Resolved resolved = co_await Resolve(loop, host_, std::to_string(port_));
    if (resolved.rc != 0) {
        error = std::string("cannot resolve ") + host_ + ": " + ::gai_strerror(resolved.rc);
        co_return false;
    }
    for (const addrinfo* a = resolved.found; a != nullptr && fd_ < 0; a = a->ai_next) {
        fd_ = co_await connect_before(loop, *a, deadline, error);
    }
    ::freeaddrinfo(resolved.found);
    if (fd_ >= 0) loop_ = &loop;
    pending_.clear();
    co_return fd_ >= 0;
}

void TcpTransport::close() {
    if (fd_ < 0) return;
    loop_->forget(fd_);
    ::close(fd_);
    fd_ = -1;
    pending_.clear();
}

Task<bool> TcpTransport::send(const std::vector<std::uint8_t>& frame) {
    std::size_t done = 0;
    while (done < frame.size()) {
        const ssize_t n = ::send(fd_, frame.data() + done, frame.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) {
            if (co_await loop_->writable(fd_, Clock::now() + kSendStall)) continue;
            errno = EIO;
            co_return false;
        }
        if (n <= 0) co_return false;
        done += static_cast<std::size_t>(n);
    }
    co_return true;
}

long TcpTransport::frame_length() const {
    if (framing_ == Framing::Rtu) return rtu::reply_length(pending_.data(), pending_.size());
    // Framed by its function code, as libmodbus frames it: a header that
    // announces another length is the reply check's to name.
    if (pending_.size() <= kTcpHeaderBeforeUnit) return rtu::kNeedMore;
    const long rtu_length = rtu::reply_length(pending_.data() + kTcpHeaderBeforeUnit,
                                              pending_.size() - kTcpHeaderBeforeUnit);
    if (rtu_length <= 0) return rtu_length;
    return static_cast<long>(kTcpHeaderBeforeUnit) + rtu_length - 2;  // no CRC over TCP
}

Task<int> TcpTransport::receive(std::uint8_t* frame, int capacity, Clock::time_point deadline) {
    std::uint8_t buffer[512];
    // Edge-triggered: after bytes came, read on until the socket says it has
    // none, or the rest of a frame and the peer's close that came with them
    // would be waited for in vain.
    bool maybe_more = false;
    for (;;) {
        const long length = frame_length();
        if (length == rtu::kUnknownLength || length > capacity) {
            pending_.clear();
            errno = EMBBADDATA;
            co_return -1;
        }
        if (length > 0 && pending_.size() >= static_cast<std::size_t>(length)) {
            const auto n = static_cast<std::size_t>(length);
            const bool good = framing_ != Framing::Rtu || rtu::crc_ok(pending_.data(), n);
            std::memcpy(frame, pending_.data(), n);
            pending_.erase(pending_.begin(), pending_.begin() + static_cast<long>(n));
            if (!good) {
                errno = EMBBADCRC;
                co_return -1;
            }
            co_return static_cast<int>(n);
        }
        if (!maybe_more && !co_await loop_->readable(fd_, deadline)) {
            errno = ETIMEDOUT;
            co_return -1;
        }
        const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
        maybe_more = n > 0;
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) {
            if (n == 0) errno = ECONNRESET;
            co_return -1;
        }
        pending_.insert(pending_.end(), buffer, buffer + n);
    }
}

void TcpTransport::flush() {
    pending_.clear();
    if (fd_ < 0) return;
    std::uint8_t buffer[512];
    while (::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT) > 0) {
    }
}

}  // namespace devhost
