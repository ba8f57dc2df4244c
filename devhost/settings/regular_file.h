// A file that devhost reads whole at start: only a regular file is read, so
// that a FIFO or a device in its place is refused at once instead of
// blocking the start for ever.
#pragma once

#include <optional>
#include <string>

namespace devhost {

// The file's bytes, or none with `why` set: the system's reason ("No such
// file or directory") or "it is a FIFO, not a regular file".
std::optional<std::string> read_regular_file(const std::string& path, std::string& why);

// "" when nothing is at the path or a regular file is, else why it cannot
// be used: "is a FIFO, not a regular file". For files that a library opens
// by name (SQLite would wait on a FIFO for ever).
std::string not_a_regular_file(const std::string& path);
// The same for a file already looked at: "" for a regular file's st_mode.
std::string not_regular(unsigned mode);

// What a file of this st_mode is, for a message: "a FIFO", "a directory", ...
std::string file_kind(unsigned mode);

}  // namespace devhost
