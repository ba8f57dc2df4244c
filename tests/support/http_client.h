// A plain HTTP/1.1 client over a socket of its own, for tests that talk to
// devhost as any client does: every wait bounded, a chunked body joined.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>

// Sends one GET over a fresh loopback connection, reads until the peer closes and splits the bytes
// into an HttpAnswer. The request asks for "Connection: close" because the end of the answer is
// known by that close, or by the time limit, and not by a Content-Length. If connecting fails or
// no complete HTTP/1.1 head arrives, the answer keeps its initial values.
struct HttpAnswer {
    int status = 0;  // 0: no answer
    std::string headers;
    std::string body;
};

// A connected socket to 127.0.0.1:port, or -1.
inline int http_connect(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Everything the peer sends until it closes or `limit` passes.
inline std::string http_read_all(int fd, std::chrono::milliseconds limit) {
    std::string in;
    // One deadline covers the whole read, so a peer that trickles bytes cannot stretch the wait;
    // each poll gets only what is left.
    const auto end = std::chrono::steady_clock::now() + limit;
    char buf[65536];
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            end - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        in.append(buf, static_cast<std::size_t>(n));
    }
    return in;
}

// In "5\r\nhello\r\n0\r\n\r\n" the first size line ends at 1, the data starts at 3, and `at` moves
// to 3 + 5 + 2 = 10, where size 0 ends the loop. A body cut short yields what did arrive, as
// substr stops at the end.
inline std::string http_unchunked(const std::string& body) {
    std::string out;
    std::size_t at = 0;
    while (at < body.size()) {
        const std::size_t line = body.find("\r\n", at);
        if (line == std::string::npos) break;
        const std::size_t size = std::strtoul(body.substr(at, line - at).c_str(), nullptr, 16);
        if (size == 0) break;
        out += body.substr(line + 2, size);
        at = line + 2 + size + 2;
    }
    return out;
}

// `extra` goes straight into the request head, so each header line in it must end with its own
// "\r\n".
inline HttpAnswer http_get(int port, const std::string& target, const std::string& extra = "",
                           std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    HttpAnswer a;
    const int fd = http_connect(port);
    if (fd < 0) return a;
    const std::string request =
        "GET " + target + " HTTP/1.1\r\nHost: devhost\r\n" + extra + "Connection: close\r\n\r\n";
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    const std::string in = http_read_all(fd, limit);
    ::close(fd);
    const std::size_t head_end = in.find("\r\n\r\n");
    if (in.compare(0, 9, "HTTP/1.1 ") != 0 || head_end == std::string::npos) return a;
    a.status = std::atoi(in.substr(9, 3).c_str());
    a.headers = in.substr(0, head_end);
    a.body = in.substr(head_end + 4);
    if (a.headers.find("Transfer-Encoding: chunked") != std::string::npos) {
        a.body = http_unchunked(a.body);
    }
    return a;
}
