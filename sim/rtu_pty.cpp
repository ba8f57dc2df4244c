#include "sim/rtu_pty.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>
#include <stdexcept>

namespace yd2010sim {

namespace {
[[noreturn]] void fail(const std::string& what) {
    throw std::runtime_error(what + ": " + std::strerror(errno));
}
}  // namespace

RtuPty::RtuPty(const std::string& link) {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0) fail("posix_openpt");
    char name[128];
    if (grantpt(master_) != 0 || unlockpt(master_) != 0 ||
        ptsname_r(master_, name, sizeof name) != 0) {
        close(master_);
        fail("pseudo-terminal set-up");
    }
    path_ = name;
    slave_ = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave_ < 0) {
        close(master_);
        fail("open " + path_);
    }
    // Binary-clean for masters that do not set the line up themselves: a
    // fresh terminal would turn CR into NL and wait for whole lines.
    termios tio{};
    tcgetattr(slave_, &tio);
    cfmakeraw(&tio);
    cfsetspeed(&tio, B9600);
    tcsetattr(slave_, TCSANOW, &tio);
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);

    if (!link.empty()) {
        struct stat st;
        if (lstat(link.c_str(), &st) == 0) {
            if (!S_ISLNK(st.st_mode)) {
                close(slave_);
                close(master_);
                throw std::runtime_error("--link " + link +
                                         ": exists and is not a symbolic link; not replacing it");
            }
            unlink(link.c_str());
        }
        if (symlink(path_.c_str(), link.c_str()) != 0) {
            const int e = errno;
            close(slave_);
            close(master_);
            errno = e;
            fail("--link " + link);
        }
        link_ = link;
    }
}

RtuPty::~RtuPty() {
    if (!link_.empty()) {
        // Only our own link: another simulator may have taken the name since.
        char target[256];
        const ssize_t n = readlink(link_.c_str(), target, sizeof target - 1);
        if (n > 0 && path_ == std::string(target, static_cast<std::size_t>(n)))
            unlink(link_.c_str());
    }
    close(slave_);
    close(master_);
}

bool RtuPty::set_to(const LineSettings& line) const {
    if (line.baud == 0) return true;
    termios tio{};
    if (tcgetattr(slave_, &tio) != 0) return true;
    const speed_t speed = cfgetispeed(&tio);
    // The rates a master can ask a terminal for; any other never matches.
    static const std::pair<int, speed_t> kRates[] = {
        {1200, B1200},   {2400, B2400},   {4800, B4800},   {9600, B9600},
        {19200, B19200}, {38400, B38400}, {57600, B57600}, {115200, B115200}};
    bool rate = false;
    for (const auto& [baud, code] : kRates) rate = rate || (baud == line.baud && code == speed);
    return rate;
}

}  // namespace yd2010sim
