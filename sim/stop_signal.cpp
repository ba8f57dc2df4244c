/*
 * Turns a stop signal into a flag and a byte in a pipe. The shown loops never read the byte, so
 * the descriptor stays readable once a signal has come.
 */
#include "sim/stop_signal.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

namespace yd2010sim {

namespace {

// Global because a signal handler gets no object, so only one StopSignal may exist at a time.
int g_pipe[2] = {-1, -1};
volatile sig_atomic_t g_raised = 0;

extern "C" void on_stop(int) {
    const int saved = errno;
    // Set before the write, so that a poll woken by the byte finds the flag raised.
    g_raised = 1;
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = write(g_pipe[1], &byte, 1);
    errno = saved;
}

}  // namespace

StopSignal::StopSignal() {
    if (pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
        throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = on_stop;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    // A master that hangs up mid-reply must not end the simulator.
    signal(SIGPIPE, SIG_IGN);
}

StopSignal::~StopSignal() {
    // Handlers go first, or a late signal would write to a closed descriptor.
    signal(SIGINT, SIG_DFL);
    signal(SIGTERM, SIG_DFL);
    close(g_pipe[0]);
    close(g_pipe[1]);
}

int StopSignal::fd() const { return g_pipe[0]; }

bool StopSignal::raised() const { return g_raised != 0; }

}  // namespace yd2010sim
