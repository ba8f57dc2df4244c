#include "devhost/view/stdout_diversion.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>

#include "devhost/settings/controller_config.h"

namespace devhost {

namespace {

int open_log(const std::string& path) {
    return ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
}

// Standard output to `log`, which is closed; what was written before goes
// to the file it was meant for. Only C's stdout is flushed: the plug-ins
// write through std::cout from the link threads, and std::cout, tied to
// stdio, keeps no buffer of its own.
void point_stdout_at(int log) {
    std::fflush(stdout);
    ::dup2(log, 1);
    ::close(log);
}

// A mode-3 device writes some 3 KiB of lines a cycle: with stdio's 4 KiB
// buffer nearly a write() a cycle. The log is flushed every round of the
// run loop, before a rotation, on reopening and at the end, so a bigger
// buffer leaves it no further behind in time, only in bytes.
constexpr std::size_t kLogBuffer = 64 * 1024;

void buffer_stdout() {
    // Static: stdout keeps it after the diversion ends, up to exit's flush.
    static char buffer[kLogBuffer];
    std::setvbuf(stdout, buffer, _IOFBF, sizeof buffer);
}

}  // namespace

StdoutDiversion::StdoutDiversion(const std::string& log_path, std::uint64_t max_bytes)
    : path_(log_path), max_bytes_(max_bytes) {
    const int log = open_log(path_);
    if (log < 0) {
        throw ConfigError(path_ + ": cannot open the plug-in log: " + std::strerror(errno));
    }
    std::cout.flush();
    std::fflush(stdout);
    terminal_ = ::fdopen(::dup(1), "w");
    point_stdout_at(log);
    buffer_stdout();
}

bool StdoutDiversion::reopen() {
    const int log = open_log(path_);
    if (log < 0) return false;
    point_stdout_at(log);
    return true;
}

void StdoutDiversion::keep_bounded() {
    std::fflush(stdout);
    if (max_bytes_ == 0) return;
    struct stat s {};
    if (::fstat(1, &s) != 0 || static_cast<std::uint64_t>(s.st_size) < max_bytes_) return;
    const std::string rotated = path_ + ".1";
    if (std::rename(path_.c_str(), rotated.c_str()) == 0) reopen();
}

StdoutDiversion::~StdoutDiversion() {
    std::cout.flush();
    std::fflush(stdout);
    if (terminal_ != nullptr) std::fclose(terminal_);
}

}  // namespace devhost
