/*
 * Gathers devhost's CPU time, start time, memory, threads and descriptors afresh on each call,
 * mostly from /proc. read_process_figures() splits one line of /proc/self/stat into fields, then
 * asks two helpers for what that line lacks: the boot time and the count of open descriptors. A
 * line with no ')' or too few fields leaves its figures at 0.
 */
#include "devhost/http/process_figures.h"

#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace devhost {

namespace {

// Reads word by word until "btime"; the word after it is the boot time in seconds since the epoch.
std::uint64_t boot_time_seconds() {
    std::ifstream in("/proc/stat");
    std::string word;
    while (in >> word) {
        if (word == "btime") {
            std::uint64_t t = 0;
            in >> t;
            return t;
        }
    }
    return 0;
}

std::uint64_t open_descriptors() {
    DIR* dir = ::opendir("/proc/self/fd");
    if (dir == nullptr) return 0;
    std::uint64_t n = 0;
    while (const dirent* e = ::readdir(dir)) {
        // Skips "." and ".."; the other entries are one for each descriptor.
        if (e->d_name[0] != '.') ++n;
    }
    ::closedir(dir);
    return n > 0 ? n - 1 : 0;  // less the directory's own descriptor
}

}  // namespace

ProcessFigures read_process_figures() {
    ProcessFigures f;
    std::ifstream in("/proc/self/stat");
    const std::string line((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The command's name may hold spaces and parentheses: fields count from
    // after its last ')'.
    const std::size_t close = line.rfind(')');
    if (close != std::string::npos) {
        // Skips the ')' and the space after it, so field n is v[n - 3].
        std::istringstream fields(line.substr(close + 2));
        std::vector<std::string> v((std::istream_iterator<std::string>(fields)),
                                   std::istream_iterator<std::string>());
        // Field 3 (state) is v[0]: utime 14, stime 15, threads 20, starttime
        // 22, vsize 23, rss 24.
        if (v.size() > 21) {
            const double tick = static_cast<double>(::sysconf(_SC_CLK_TCK));
            // Both are in clock ticks: at 100 a second, 250 and 50 make 3.0 seconds.
            f.cpu_seconds = (std::stod(v[11]) + std::stod(v[12])) / tick;
            f.threads = std::stoull(v[17]);
            // starttime counts ticks since boot, so the boot time is added.
            f.start_time_seconds =
                static_cast<double>(boot_time_seconds()) + std::stod(v[19]) / tick;
            f.virtual_bytes = std::stoull(v[20]);
            // rss counts pages, while vsize is already in bytes.
            f.resident_bytes =
                std::stoull(v[21]) * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
        }
    }
    f.open_fds = open_descriptors();
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0) f.max_fds = limit.rlim_cur;
    return f;
}

}  // namespace devhost
