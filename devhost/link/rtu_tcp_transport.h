// Modbus RTU frames over a TCP connection, as transparent Ethernet-to-RS-485
// converters and 4G DTUs pass them: the serial line's bytes unchanged, CRC
// included, with no header of Modbus TCP's. libmodbus has no backend for it.
//
// Every wait is a poll() on the one descriptor with its own deadline, never
// a select(), so that the link works at any descriptor number.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace devhost {

class RtuTcpTransport {
public:
    using Clock = std::chrono::steady_clock;

    RtuTcpTransport(std::string host, int port);
    ~RtuTcpTransport();
    RtuTcpTransport(const RtuTcpTransport&) = delete;
    RtuTcpTransport& operator=(const RtuTcpTransport&) = delete;

    // Connects within `timeout`; false with `error` saying why.
    bool open(std::chrono::milliseconds timeout, std::string& error);
    void close();
    bool is_open() const { return fd_ >= 0; }

    // Sends `frame` (address, PDU, CRC) whole; false with errno set.
    bool send(const std::vector<std::uint8_t>& frame);
    // One reply frame, however the converter cut it into segments: its
    // length, or -1 with errno ETIMEDOUT (none whole by `deadline`),
    // EMBBADCRC (a whole frame with a wrong CRC), EMBBADDATA (a function
    // whose replies this link does not know) or ECONNRESET (the converter
    // closed the connection, perhaps in the middle of a frame).
    int receive(std::uint8_t* frame, int capacity, Clock::time_point deadline);
    // Throws away whatever has come in and not been taken.
    void flush();

private:
    bool wait_readable(Clock::time_point deadline);

    std::string host_;
    int port_;
    int fd_ = -1;
    std::vector<std::uint8_t> pending_;  // bytes received beyond the frame taken
};

}  // namespace devhost
