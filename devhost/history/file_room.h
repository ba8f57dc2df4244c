// The room a file takes and the room its file system has left: a writer on a
// small flash measures them to keep what the checkpoint of its write-ahead
// log needs, which a file system filled with log no longer has.
#pragma once

#include <cstdint>
#include <string>

namespace devhost {

// 0 for a file that is not there.
std::int64_t file_size(const std::string& path);

// Free to an unprivileged writer on the file system that holds (or would
// hold) the file at `path`. As good as unbounded where the file system does
// not say.
std::int64_t free_bytes(const std::string& path);

}  // namespace devhost
