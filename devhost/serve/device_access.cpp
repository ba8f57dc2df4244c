/*
 * Finds a user's id and groups, then predicts from a device's mode bits whether that user could
 * open it, without opening it. find_run_user fills the RunUser that device_access_refusal judges,
 * so the answer can be given for a user other than the one running the check.
 */
#include "devhost/serve/device_access.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace devhost {

namespace {

std::string group_name(gid_t gid) {
    if (const struct group* g = ::getgrgid(gid)) return g->gr_name;
    return std::to_string(gid);
}

std::string owner_name(uid_t uid) {
    if (const struct passwd* p = ::getpwuid(uid)) return p->pw_name;
    return std::to_string(uid);
}

}  // namespace

std::optional<RunUser> find_run_user(const std::string& name, std::string& error) {
    const struct passwd* p = name.empty() ? ::getpwuid(::geteuid()) : ::getpwnam(name.c_str());
    if (p == nullptr) {
        error = name.empty() ? "the invoking user (uid " + std::to_string(::geteuid()) +
                                   ") has no entry in the user database"
                             : "--user: no user named \"" + name + "\"";
        return std::nullopt;
    }
    RunUser user{p->pw_name, p->pw_uid, {}};
    int count = 32;
    // getgrouplist fails when the buffer is too small and may put the needed size in count: with
    // 40 groups the pass with 32 fails and the next has room. Where count did not grow, doubling
    // it to 64 keeps the loop from trying the same size again.
    for (;;) {
        user.groups.resize(static_cast<std::size_t>(count));
        const int wanted = count;
        if (::getgrouplist(p->pw_name, p->pw_gid, user.groups.data(), &count) >= 0) break;
        if (count <= wanted) count = wanted * 2;
    }
    user.groups.resize(static_cast<std::size_t>(count));
    return user;
}

std::string device_access_refusal(const std::string& path, const RunUser& user,
                                  const std::string& member) {
    struct stat st {};
    // stat follows symbolic links, so a name under /dev/serial/by-id/ is judged by the device it
    // points to.
    if (::stat(path.c_str(), &st) != 0) {
        // Kept at once, since building the message may change errno.
        const int error = errno;
        if (error == ENOENT)
            return member + ": " + path +
                   " does not exist; plug the adapter in, or name the device it appears as "
                   "(ls /dev/serial/by-id/)";
        return member + ": " + path + ": " + std::strerror(error);
    }
    if (!S_ISCHR(st.st_mode))
        return member + ": " + path +
               " is not a serial device (a character device); name the "
               "adapter's device, such as /dev/ttyUSB0";
    if (user.uid == 0) return "";
    // One class of bits counts, as in the kernel: owner first, then group, then others. An owner
    // facing mode 0060 is refused even when in the group, so the classes must not be merged.
    mode_t bits = S_IROTH | S_IWOTH;
    if (st.st_uid == user.uid) {
        bits = S_IRUSR | S_IWUSR;
    } else if (std::find(user.groups.begin(), user.groups.end(), st.st_gid) != user.groups.end()) {
        bits = S_IRGRP | S_IWGRP;
    }
    if ((st.st_mode & bits) == bits) return "";
    const std::string group = group_name(st.st_gid);
    std::string line = member + ": user " + user.name + " cannot open " + path +
                       " for reading and writing (owner " + owner_name(st.st_uid) + ", group " +
                       group + ")";
    if ((st.st_mode & (S_IRGRP | S_IWGRP)) == (S_IRGRP | S_IWGRP))
        return line + "; add it to the group: usermod -aG " + group + " " + user.name +
               ", then start the service anew";
    return line +
           "; give its group read and write access (a udev rule), or run as a user "
           "that can (--user)";
}

}  // namespace devhost
