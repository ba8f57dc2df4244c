// The plug-ins write their own diagnostic lines to standard output, as they
// must for any host. While this lives they go to a log file instead; the
// view, the events and a printout get the terminal that standard output was.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace devhost {

class StdoutDiversion {
public:
    // Throws ConfigError naming the log when it cannot be opened. A log of
    // `max_bytes` or more is moved to "<log>.1" (the one rotated file kept)
    // at the next keep_bounded(); 0 lets it grow.
    explicit StdoutDiversion(const std::string& log_path, std::uint64_t max_bytes = 0);
    ~StdoutDiversion();
    StdoutDiversion(const StdoutDiversion&) = delete;
    StdoutDiversion& operator=(const StdoutDiversion&) = delete;

    std::FILE* terminal() const { return terminal_; }

    // Opens the log's path again: after logrotate moved the file, lines go
    // to a new one. False, with standard output left as it was, when the
    // path cannot be opened.
    bool reopen();
    // Flushes the plug-ins' lines and starts a new log once the log reached
    // its bound.
    void keep_bounded();

private:
    std::string path_;
    std::uint64_t max_bytes_;
    std::FILE* terminal_ = nullptr;
};

}  // namespace devhost
