// The plug-ins write their own diagnostic lines to standard output, as they
// must for any host. While this lives they go to a log file instead; the
// view, the events and a printout get the terminal that standard output was.
#pragma once

#include <cstdio>
#include <string>

namespace devhost {

class StdoutDiversion {
public:
    // Throws ConfigError naming the log when it cannot be opened.
    explicit StdoutDiversion(const std::string& log_path);
    ~StdoutDiversion();
    StdoutDiversion(const StdoutDiversion&) = delete;
    StdoutDiversion& operator=(const StdoutDiversion&) = delete;

    std::FILE* terminal() const { return terminal_; }

private:
    std::FILE* terminal_ = nullptr;
};

}  // namespace devhost
