// yd2010-sim as a child process, and a libmodbus master that talks to it:
// the simulator is tested as a user runs it, across a real pseudo-terminal
// or TCP connection. Every wait is bounded; the destructor kills the child.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <modbus.h>

#include "meter/yd2010_data.h"

namespace simtest {

using namespace std::chrono_literals;

// Generous enough for a sanitizer build on a loaded machine, short enough
// that a hung child fails the test instead of the whole run.
constexpr auto kStartTimeout = 10s;
constexpr auto kExitTimeout = 5s;

struct Exit {
    bool exited = false;  // false: still running when the wait ran out
    int code = -1;        // exit status, or 128 + signal
    std::string stderr_text;
};

// Runs yd2010-sim to its end (for options it refuses) within `timeout`.
Exit run_sim(const std::vector<std::string>& args,
             std::chrono::milliseconds timeout = kStartTimeout);

// Runs any program with a bounded wait, collecting standard output.
struct Output {
    bool exited = false;
    int code = -1;
    std::string out;
};
Output run_program(const std::vector<std::string>& argv, std::chrono::milliseconds timeout);
// The program's path when it is on PATH, or "".
std::string find_on_path(const std::string& name);

class SimProcess {
public:
    // Starts the simulator and waits for its ready line; throws
    // std::runtime_error (with the child's standard error) otherwise.
    explicit SimProcess(const std::vector<std::string>& args);
    ~SimProcess();
    SimProcess(const SimProcess&) = delete;
    SimProcess& operator=(const SimProcess&) = delete;

    const std::string& ready_line() const { return ready_; }
    std::string pty() const;  // from "pty PATH"
    int port() const;         // from "tcp 127.0.0.1:PORT" or "rtu-tcp 127.0.0.1:PORT"

    // Sends `sig` (0: none) and waits for the child to end.
    Exit stop(int sig, std::chrono::milliseconds timeout = kExitTimeout);

private:
    std::string drain_stderr();

    pid_t pid_ = -1;
    int out_ = -1;
    int err_ = -1;
    std::string ready_;
    std::string stderr_;
};

// A Modbus master on the simulator's line.
class Master {
public:
    static Master rtu(const std::string& path, int slave = 1, int baud = 9600, char parity = 'N');
    static Master tcp(int port, int slave = 1);
    ~Master();
    Master(Master&& other) noexcept;
    Master(const Master&) = delete;
    Master& operator=(const Master&) = delete;

    modbus_t* ctx() const { return ctx_; }
    void set_timeout(std::chrono::milliseconds t);

    // The registers, or nullopt with errno set as libmodbus leaves it.
    std::optional<std::vector<std::uint16_t>> read(int address, int count);

    // The raw request (slave, function, data; no CRC or MBAP) and the raw
    // reply from the function code on, or nullopt on a timeout.
    std::optional<std::vector<std::uint8_t>> raw(const std::vector<std::uint8_t>& request);

private:
    explicit Master(modbus_t* ctx);
    modbus_t* ctx_;
};

// One poll cycle as the driver makes it: both blocks into the record.
std::optional<YD2010_Data_t> poll_record(Master& m);

// The simulator's path (set by the build).
std::string sim_path();

}  // namespace simtest
