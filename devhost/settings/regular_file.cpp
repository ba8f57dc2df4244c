/*
 * Judges a file by its st_mode and words the refusal when it is not a regular one. file_kind()
 * names the type and not_regular() builds the clause from it. Of the two functions that take a
 * path, one only looks with stat(), while the other opens the file and judges the open descriptor
 * before reading it to the end.
 */
#include "devhost/settings/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace devhost {

std::string file_kind(unsigned mode) {
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISDIR(mode)) return "a directory";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISSOCK(mode)) return "a socket";
    return "not a regular file";
}

std::string not_regular(unsigned mode) {
    if (S_ISREG(mode)) return {};
    return "is " + file_kind(mode) + ", not a regular file";
}

std::string not_a_regular_file(const std::string& path) {
    struct stat st {};
    // Every failure of stat() gives "", a directory that may not be searched as much as a missing
    // file, so "" does not promise that the path can be opened.
    if (::stat(path.c_str(), &st) != 0) return {};
    return not_regular(st.st_mode);
}

std::optional<std::string> read_regular_file(const std::string& path, std::string& why) {
    // Non-blocking: opening a FIFO for reading would otherwise wait for a
    // writer. The type is taken from the file opened, not from its name.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        why = std::strerror(errno);
        return std::nullopt;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        why = "it " + not_regular(st.st_mode);
        ::close(fd);
        return std::nullopt;
    }
    std::string text;
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got == 0) break;
        if (got < 0) {
            // A signal that arrives before any byte was read is no failure, so the same read is
            // tried again.
            if (errno == EINTR) continue;
            why = std::strerror(errno);
            ::close(fd);
            return std::nullopt;
        }
        text.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fd);
    return text;
}

}  // namespace devhost
