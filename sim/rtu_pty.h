// The serial line that a master opens: a pseudo-terminal whose slave side
// stands in for /dev/ttyUSB0 and whose master side the simulator serves.
#pragma once

#include <string>

#include "sim/line_speed.h"

namespace yd2010sim {

class RtuPty {
public:
    // Creates the pair; with a non-empty `link`, also a symbolic link there
    // to the slave side (an existing symbolic link is replaced, any other
    // file is left alone and reported). Throws std::runtime_error.
    explicit RtuPty(const std::string& link);
    ~RtuPty();
    RtuPty(const RtuPty&) = delete;
    RtuPty& operator=(const RtuPty&) = delete;

    int fd() const { return master_; }
    const std::string& path() const { return path_; }
    // Whether the master has set the line to `line`'s rate (a
    // pseudo-terminal keeps the rate the master asked for, though it does
    // not act on it; parity it clears, so that cannot be told). Always true
    // for a line without a rate.
    bool set_to(const LineSettings& line) const;

private:
    int master_ = -1;
    // Held open so that the line stays up between masters: with no slave
    // side open, the master side reports a hang-up on every poll, and the
    // raw settings below would be lost.
    int slave_ = -1;
    std::string path_;
    std::string link_;
};

}  // namespace yd2010sim
