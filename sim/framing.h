// Cutting the byte stream of a line or a connection into Modbus requests.
// The simulator does this itself rather than through modbus_receive: that
// call blocks, restarts its select after a signal, and in RTU mode treats
// the frame after a request for another slave as that slave's reply and
// swallows it, which on a bench with a single master loses a request.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "rtu/rtu_frame.h"

namespace yd2010sim {

// devhost frames the same RTU with the same code.
using rtu::append_crc;
using rtu::crc16;
using rtu::crc_ok;
using rtu::Frame;
using rtu::restore_crc;

// RTU requests, framed by the length that their function code implies.
class RtuFramer {
public:
    void feed(const std::uint8_t* data, std::size_t n);
    // The next whole request with a good CRC (still carrying its CRC). A
    // request with a bad CRC is dropped with whatever followed it, as a
    // slave does with a garbled frame: it stays silent and waits for the
    // line to go quiet.
    std::optional<Frame> next();
    // Bytes waiting that do not make a request yet.
    bool partial() const { return !buffer_.empty(); }
    // The line has been quiet: a fragment that is a whole frame of an
    // unknown function is handed on (it deserves an illegal-function
    // answer); anything else is noise and dropped.
    std::optional<Frame> line_quiet();

    long dropped() const { return dropped_; }

private:
    std::vector<std::uint8_t> buffer_;
    long dropped_ = 0;
};

// Modbus TCP requests: the MBAP header says how long each one is.
class TcpFramer {
public:
    void feed(const std::uint8_t* data, std::size_t n);
    std::optional<Frame> next();
    // The peer does not speak Modbus TCP; the connection should be closed.
    bool broken() const { return broken_; }

private:
    std::vector<std::uint8_t> buffer_;
    bool broken_ = false;
};

}  // namespace yd2010sim
