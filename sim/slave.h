// The meter as a Modbus slave: one request in, at most one reply out. Counts
// poll cycles (a read from register 0 opens one), lets the meter move on at
// each, guards the register map, and applies the faults of the cycle.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "sim/faults.h"
#include "sim/framing.h"
#include "sim/line_speed.h"
#include "sim/meter.h"
#include "sim/reply_renderer.h"

namespace yd2010sim {

// The exception code with which the meter refuses a request (illegal
// function for anything but its holding registers' reads and writes,
// illegal data value for a bad count, illegal data address for registers
// outside its map), or 0 when the request is for libmodbus to answer. `pdu`
// starts at the function code.
int refusal(const std::uint8_t* pdu, std::size_t length);

struct Reply {
    Frame bytes;                       // empty: the slave stays silent
    std::chrono::microseconds due{0};  // how long after the request it goes out
    std::string note;                  // one line for --verbose
};

struct SlaveSettings {
    Transport transport = Transport::Rtu;
    int slave_id = 1;
    LineSettings line;
    long exit_after = -1;  // cycles to serve; -1 for no limit
    std::vector<FaultRule> faults;
};

class Slave {
public:
    Slave(const SlaveSettings& settings, Meter& meter);

    Reply handle(const Frame& request);

    long cycle() const { return cycle_; }
    // The read that would open the cycle after the last one to serve has
    // come in: the simulator should end (that read goes unanswered).
    bool finished() const { return finished_; }

private:
    SlaveSettings settings_;
    Meter& meter_;
    ReplyRenderer renderer_;
    long cycle_ = 0;
    bool finished_ = false;
    std::chrono::steady_clock::time_point cycle_started_;
};

}  // namespace yd2010sim
