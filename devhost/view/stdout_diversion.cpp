#include "devhost/view/stdout_diversion.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>

#include "devhost/settings/controller_config.h"

namespace devhost {

StdoutDiversion::StdoutDiversion(const std::string& log_path) {
    const int log = ::open(log_path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (log < 0) {
        throw ConfigError(log_path + ": cannot open the plug-in log: " + std::strerror(errno));
    }
    std::cout.flush();
    std::fflush(stdout);
    const int saved = ::dup(1);
    ::dup2(log, 1);
    ::close(log);
    terminal_ = ::fdopen(saved, "w");
}

StdoutDiversion::~StdoutDiversion() {
    std::cout.flush();
    std::fflush(stdout);
    if (terminal_ != nullptr) std::fclose(terminal_);
}

}  // namespace devhost
