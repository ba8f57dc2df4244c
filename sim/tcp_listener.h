// Modbus TCP on the loopback interface only: the simulator is a bench tool
// and has no business on a real network.
#pragma once

#include <modbus.h>

namespace yd2010sim {

class TcpListener {
public:
    // Port 0 lets the system pick a free port; port() tells which.
    explicit TcpListener(int port);
    ~TcpListener();
    TcpListener(const TcpListener&) = delete;
    TcpListener& operator=(const TcpListener&) = delete;

    int fd() const { return fd_; }
    int port() const { return port_; }

private:
    modbus_t* ctx_;
    int fd_ = -1;
    int port_ = 0;
};

}  // namespace yd2010sim
