/*
 * Carries RTU frames over one non-blocking TCP socket, with poll() doing the waiting. open tries
 * the host's addresses in turn until one connects, and must have succeeded before send or receive
 * is called. receive gathers bytes in pending_ until rtu::reply_length finds a whole frame there,
 * and leaves what lies beyond it for the next call. flush and close drop that remainder.
 */
#include "devhost/link/rtu_tcp_transport.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <modbus/modbus.h>

#include "rtu/rtu_frame.h"

namespace devhost {

namespace {

int ms_until(RtuTcpTransport::Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - RtuTcpTransport::Clock::now());
    // Rounded up, so that a wait of less than a millisecond still waits.
    return left.count() < 0 ? 0 : static_cast<int>(left.count()) + 1;
}

// Connects one address without blocking longer than `deadline`.
int connect_before(const addrinfo& a, RtuTcpTransport::Clock::time_point deadline,
                   std::string& error) {
    // Non-blocking, so connect returns at once with EINPROGRESS and the poll below bounds the
    // wait.
    const int fd =
        ::socket(a.ai_family, a.ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a.ai_protocol);
    if (fd < 0) {
        error = std::strerror(errno);
        return -1;
    }
    if (::connect(fd, a.ai_addr, a.ai_addrlen) != 0 && errno != EINPROGRESS) {
        error = std::strerror(errno);
        ::close(fd);
        return -1;
    }
    pollfd p{fd, POLLOUT, 0};
    int rc = 0;
    // The time left is worked out anew after each signal, so interruptions do not stretch the
    // deadline.
    while ((rc = ::poll(&p, 1, ms_until(deadline))) < 0 && errno == EINTR) {
    }
    // A socket turns writable when its connection attempt ends, whether it succeeded or failed;
    // SO_ERROR tells which.
    int so_error = 0;
    socklen_t len = sizeof so_error;
    if (rc == 0) {
        error = "no connection within the timeout";
    } else if (rc < 0 || ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &so_error, &len) != 0) {
        error = std::strerror(errno);
    } else if (so_error != 0) {
        error = std::strerror(so_error);
    } else {
        // A request goes out in one segment, as it would onto the line.
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        return fd;
    }
    ::close(fd);
    return -1;
}

}  // namespace

RtuTcpTransport::RtuTcpTransport(std::string host, int port)
    : host_(std::move(host)), port_(port) {}

RtuTcpTransport::~RtuTcpTransport() { close(); }

bool RtuTcpTransport::open(std::chrono::milliseconds timeout, std::string& error) {
    if (fd_ >= 0) return true;
    // One deadline covers all addresses: with a timeout of 3 s, if the first is refused after 2 s,
    // the next has 1 s left.
    const auto deadline = Clock::now() + timeout;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port_);
    const int rc = ::getaddrinfo(host_.c_str(), service.c_str(), &hints, &found);
    if (rc != 0) {
        error = std::string("cannot resolve ") + host_ + ": " + ::gai_strerror(rc);
        return false;
    }
    // A failed address leaves its text in `error` even if a later one connects, so `error` has
    // meaning only when open returns false.
    for (const addrinfo* a = found; a != nullptr && fd_ < 0; a = a->ai_next) {
        fd_ = connect_before(*a, deadline, error);
    }
    ::freeaddrinfo(found);
    // Bytes of an earlier connection must not be read as the start of a frame on this one.
    pending_.clear();
    return fd_ >= 0;
}

void RtuTcpTransport::close() {
    if (fd_ < 0) return;
    ::close(fd_);
    fd_ = -1;
    pending_.clear();
}

bool RtuTcpTransport::send(const std::vector<std::uint8_t>& frame) {
    std::size_t done = 0;
    while (done < frame.size()) {
        // May take only part of the frame, hence `done`. MSG_NOSIGNAL turns a write to a closed
        // connection into EPIPE instead of a SIGPIPE that could end the process.
        const ssize_t n = ::send(fd_, frame.data() + done, frame.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) {
            // A converter that takes no more is a link that is down.
            pollfd p{fd_, POLLOUT, 0};
            if (::poll(&p, 1, 1000) > 0) continue;
            errno = EIO;
            return false;
        }
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

bool RtuTcpTransport::wait_readable(Clock::time_point deadline) {
    for (;;) {
        pollfd p{fd_, POLLIN, 0};
        const int rc = ::poll(&p, 1, ms_until(deadline));
        // An error or hang-up also counts as ready here; the recv that follows reports it.
        if (rc > 0) return true;
        if (rc == 0 || errno != EINTR) {
            if (rc == 0) errno = ETIMEDOUT;
            return false;
        }
    }
}

int RtuTcpTransport::receive(std::uint8_t* frame, int capacity, Clock::time_point deadline) {
    for (;;) {
        // Looks at pending_ before waiting: if one recv brought two frames, the second is returned
        // by the next call without a poll.
        const long length = rtu::reply_length(pending_.data(), pending_.size());
        if (length == rtu::kUnknownLength || length > capacity) {
            // Without a usable length there is no telling where the next frame starts, so
            // everything held is dropped.
            pending_.clear();
            errno = EMBBADDATA;
            return -1;
        }
        if (length > 0 && pending_.size() >= static_cast<std::size_t>(length)) {
            const auto n = static_cast<std::size_t>(length);
            const bool good = rtu::crc_ok(pending_.data(), n);
            std::memcpy(frame, pending_.data(), n);
            // Removed even when the CRC is wrong, or the next call would meet the same bad frame
            // again.
            pending_.erase(pending_.begin(), pending_.begin() + static_cast<long>(n));
            if (!good) {
                errno = EMBBADCRC;
                return -1;
            }
            return static_cast<int>(n);
        }
        if (!wait_readable(deadline)) return -1;
        std::uint8_t buffer[512];
        const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) {
            // recv returns 0 at the peer's close without setting errno.
            if (n == 0) errno = ECONNRESET;
            return -1;
        }
        pending_.insert(pending_.end(), buffer, buffer + n);
    }
}

void RtuTcpTransport::flush() {
    pending_.clear();
    if (fd_ < 0) return;
    std::uint8_t buffer[512];
    // Stops at the first recv that brings nothing; a close by the peer is left for the next
    // receive to report.
    while (::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT) > 0) {
    }
}

}  // namespace devhost
