// Misbehaviour on demand: the ways a meter on a real line fails to answer
// properly, so that the driver's error paths can be exercised on the bench.
#pragma once

#include <climits>
#include <stdexcept>
#include <string>
#include <vector>

namespace yd2010sim {

// What happens to one reply. Several may combine (a late reply with a bad
// CRC); a timeout overrides the others and an exception replaces the reply.
struct Faults {
    bool timeout = false;     // no reply at all
    bool bad_crc = false;     // the reply's CRC is wrong (RTU only)
    int exception = 0;        // answer with this exception code instead
    bool wrong_echo = false;  // a write is stored, but its echo differs
    int delay_ms = 0;         // the reply comes this much later

    Faults& operator+=(const Faults& other);
    bool any() const { return timeout || bad_crc || exception || wrong_echo || delay_ms; }
};

struct FaultError : std::invalid_argument {
    using std::invalid_argument::invalid_argument;
};

// The exception code that an "exception" fault answers with by default:
// the meter reports an internal failure.
constexpr int kDefaultFaultException = 4;

// One fault word: "timeout", "crc", "echo", "exception" or "exception:CODE"
// (1 to 11), "delay:MS". Throws FaultError naming what was expected.
Faults parse_fault(const std::string& word);

// Faults that apply on a run of poll cycles, optionally only to requests
// that start at one register.
struct FaultRule {
    long first = 0;
    long last = LONG_MAX;
    int address = -1;  // -1: every request
    Faults faults;

    bool applies(long cycle, int request_address) const {
        return cycle >= first && cycle <= last && (address < 0 || address == request_address);
    }
};

// The command-line form: "WORD[@CYCLES]", CYCLES being "N", "N-M" or "N-".
// Without cycles the fault applies to every request.
FaultRule parse_fault_rule(const std::string& text);

Faults faults_for(const std::vector<FaultRule>& rules, long cycle, int request_address);

}  // namespace yd2010sim
