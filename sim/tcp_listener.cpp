/*
 * Opens a listening loopback socket through libmodbus and keeps its context, descriptor and actual
 * port until destruction.
 */
#include "sim/tcp_listener.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <string>

namespace yd2010sim {

TcpListener::TcpListener(int port) : ctx_(modbus_new_tcp("127.0.0.1", port)) {
    if (!ctx_)
        throw std::runtime_error(std::string("libmodbus context: ") + modbus_strerror(errno));
    fd_ = modbus_tcp_listen(ctx_, 8);
    if (fd_ < 0) {
        // Taken before modbus_free, which may change errno. The context is freed by hand because a
        // throwing constructor runs no destructor.
        const std::string why = modbus_strerror(errno);
        modbus_free(ctx_);
        throw std::runtime_error("--tcp " + std::to_string(port) +
                                 ": cannot listen on 127.0.0.1: " + why);
    }
    fcntl(fd_, F_SETFD, FD_CLOEXEC);
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    // Asks the system for the bound port, since a request for port 0 does not tell it.
    getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
}

TcpListener::~TcpListener() {
    close(fd_);
    modbus_free(ctx_);
}

}  // namespace yd2010sim
