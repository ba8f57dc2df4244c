/*
 * Points file descriptor 1 at an in-memory file while a call runs, then reads that file back.
 * Redirect does the switch and undoes it in its destructor, also when the call throws.
 */
#include "devhost/serve/stdout_capture.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <stdexcept>

namespace devhost {

namespace {

class Redirect {
public:
    explicit Redirect(int fd) : saved_(::dup(1)) {
        if (saved_ >= 0 && ::dup2(fd, 1) >= 0) return;
        // Saved before close(), which may change errno.
        const int error = errno;
        if (saved_ >= 0) ::close(saved_);
        throw std::runtime_error(std::string("cannot divert standard output: ") +
                                 std::strerror(error));
    }
    ~Redirect() {
        // Text still buffered must reach the capture file before descriptor 1 is put back.
        std::cout.flush();
        std::fflush(stdout);
        ::dup2(saved_, 1);
        ::close(saved_);
    }
    Redirect(const Redirect&) = delete;
    Redirect& operator=(const Redirect&) = delete;

private:
    int saved_;
};

}  // namespace

std::string capture_stdout(const std::function<void()>& call) {
    // Sends out what was buffered earlier, which would otherwise land in the capture.
    std::cout.flush();
    std::fflush(stdout);
    const int fd = ::memfd_create("devhost-stdout", MFD_CLOEXEC);
    if (fd < 0)
        throw std::runtime_error(std::string("cannot keep standard output: ") +
                                 std::strerror(errno));
    try {
        {
            const Redirect redirect(fd);
            call();
        }
    } catch (...) {
        ::close(fd);
        throw;
    }
    std::string text;
    char buffer[4096];
    ssize_t got = 0;
    off_t at = 0;
    // pread takes its own offset; the file's shared one stands after the written text.
    while ((got = ::pread(fd, buffer, sizeof buffer, at)) > 0) {
        text.append(buffer, static_cast<std::size_t>(got));
        at += got;
    }
    ::close(fd);
    return text;
}

}  // namespace devhost
