// A Modbus link over a TCP connection: Modbus TCP to a gateway or a meter,
// or RTU frames as transparent Ethernet-to-RS-485 converters and 4G DTUs
// pass them (the serial line's bytes unchanged, CRC included, with no
// header of Modbus TCP's), for which libmodbus has no backend.
//
// Every wait suspends the link's coroutine on its thread's event loop, so
// that one thread serves many links, at any descriptor number.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "devhost/link/event_loop.h"
#include "devhost/link/reply_frame.h"
#include "devhost/link/task.h"

namespace devhost {

class TcpTransport {
public:
    using Clock = std::chrono::steady_clock;

    TcpTransport(std::string host, int port, Framing framing);
    ~TcpTransport();
    TcpTransport(const TcpTransport&) = delete;
    TcpTransport& operator=(const TcpTransport&) = delete;

    // Connects within `timeout`; false with `error` saying why.
    Task<bool> open(std::chrono::milliseconds timeout, std::string& error);
    void close();
    bool is_open() const { return fd_ >= 0; }
    int descriptor() const { return fd_; }

    // Sends `frame` whole; false with errno set.
    Task<bool> send(const std::vector<std::uint8_t>& frame);
    // One reply frame, however the peer cut it into segments (for Modbus
    // TCP its header and PDU, for RTU address, PDU and CRC): its length, or
    // -1 with errno ETIMEDOUT (none whole by `deadline`), EMBBADCRC (a whole
    // RTU frame with a wrong CRC), EMBBADDATA (a function whose replies this
    // link does not know) or ECONNRESET (the peer closed the connection,
    // perhaps in the middle of a frame).
    Task<int> receive(std::uint8_t* frame, int capacity, Clock::time_point deadline);
    // Throws away whatever has come in and not been taken.
    void flush();

private:
    // The whole length of the frame that `pending_` starts with, as
    // rtu::reply_length tells it.
    long frame_length() const;

    std::string host_;
    int port_;
    Framing framing_;
    EventLoop* loop_ = nullptr;  // the one the connection was opened on
    int fd_ = -1;
    // Bytes received beyond the frame taken: the frame after another
    // unit's, or a stale one, which flush() drops before the next request.
    std::vector<std::uint8_t> pending_;
};

}  // namespace devhost
