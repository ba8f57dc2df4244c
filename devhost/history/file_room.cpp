/*
 * Measures files and file systems with stat() and statvfs(), turning a failed call into a usable
 * number, not an error.
 */
#include "devhost/history/file_room.h"

#include <sys/stat.h>
#include <sys/statvfs.h>

#include <filesystem>
#include <limits>

namespace devhost {

std::int64_t file_size(const std::string& path) {
    struct stat s {};
    return ::stat(path.c_str(), &s) == 0 ? static_cast<std::int64_t>(s.st_size) : 0;
}

// Of the directory: the file itself may not be there yet.
std::int64_t free_bytes(const std::string& path) {
    const std::filesystem::path dir = std::filesystem::path(path).parent_path();
    // A bare file name has an empty parent path, which stands for the current directory.
    const std::string where = dir.empty() ? "." : dir.string();
    struct statvfs s {};
    if (::statvfs(where.c_str(), &s) != 0) return std::numeric_limits<std::int64_t>::max();
    return static_cast<std::int64_t>(s.f_bavail) * static_cast<std::int64_t>(s.f_frsize);
}

}  // namespace devhost
