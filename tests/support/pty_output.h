// A pseudo-terminal for a child's output: the program writing to path()
// sees a terminal, as in an operator's shell, and the test reads what it
// wrote with text(). Raw mode: the bytes come as written.
#pragma once

#include <fcntl.h>
#include <sys/ioctl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

class PtyOutput {
public:
    PtyOutput() {
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
        if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) {
            throw std::runtime_error("no pseudo-terminal");
        }
        path_ = ::ptsname(master_);
        // Held open, so that reading goes on between writers.
        slave_ = ::open(path_.c_str(), O_RDWR | O_NOCTTY);
        termios t{};
        if (slave_ < 0 || ::tcgetattr(slave_, &t) != 0) throw std::runtime_error("no terminal");
        ::cfmakeraw(&t);
        ::tcsetattr(slave_, TCSANOW, &t);
        reader_ = std::thread([this] { read(); });
    }
    ~PtyOutput() {
        stop_ = true;
        reader_.join();
        ::close(slave_);
        ::close(master_);
    }
    PtyOutput(const PtyOutput&) = delete;
    PtyOutput& operator=(const PtyOutput&) = delete;

    const std::string& path() const { return path_; }
    // The window size a program writing to it reads (TIOCGWINSZ).
    void set_size(unsigned short rows, unsigned short columns) {
        winsize w{};
        w.ws_row = rows;
        w.ws_col = columns;
        if (::ioctl(slave_, TIOCSWINSZ, &w) != 0) throw std::runtime_error("TIOCSWINSZ failed");
    }
    std::string text() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return text_;
    }

private:
    void read() {
        char buffer[4096];
        while (!stop_) {
            pollfd p{master_, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0) continue;
            const ssize_t n = ::read(master_, buffer, sizeof buffer);
            if (n <= 0) continue;
            std::lock_guard<std::mutex> lock(mutex_);
            text_.append(buffer, static_cast<std::size_t>(n));
        }
    }

    int master_ = -1;
    int slave_ = -1;
    std::string path_;
    std::atomic<bool> stop_{false};
    mutable std::mutex mutex_;
    std::string text_;
    std::thread reader_;
};
