// Whether the user who will run the service can open a device's serial
// line: a missing adapter or a user outside the line's group otherwise shows
// only once the service runs, as "Permission denied" with no hint.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace devhost {

struct RunUser {
    std::string name;
    uid_t uid = 0;
    std::vector<gid_t> groups;  // as a login of the user gets them
};

// The user by name, or the invoking one for ""; nothing, with `error`
// set, when there is no such user.
std::optional<RunUser> find_run_user(const std::string& name, std::string& error);

// "" when `user` can open `path` for reading and writing; otherwise what is
// wrong and how to mend it. `member` is where the path was given.
std::string device_access_refusal(const std::string& path, const RunUser& user,
                                  const std::string& member);

}  // namespace devhost
