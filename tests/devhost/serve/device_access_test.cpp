// Whether the service's user can open a serial line, against real device
// nodes: a pseudo-terminal of this process and paths that are no device.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "devhost/serve/device_access.h"
#include "tests/support/temp_work_dir.h"

namespace {

struct Pty {
    Pty() : fd(::posix_openpt(O_RDWR | O_NOCTTY)) {
        if (fd >= 0 && ::grantpt(fd) == 0 && ::unlockpt(fd) == 0) path = ::ptsname(fd);
    }
    ~Pty() {
        if (fd >= 0) ::close(fd);
    }
    int fd;
    std::string path;
};

devhost::RunUser user(const std::string& name) {
    std::string error;
    const auto u = devhost::find_run_user(name, error);
    EXPECT_TRUE(u) << error;
    return u ? *u : devhost::RunUser{};
}

TEST(DeviceAccess, RefusesAPathTheUserCannotOpenAndSaysHowToMendIt) {
    Pty pty;
    ASSERT_FALSE(pty.path.empty());
    ASSERT_EQ(::chmod(pty.path.c_str(), 0600), 0);
    TempWorkDir work;
    work.write("a-file", "x");
    const std::string file = (work.path() / "a-file").string();
    const struct {
        const char* name;
        std::string path;
        const char* user;
        const char* says;  // "" for no refusal
    } cases[] = {
        {"own pty", pty.path, "", ""},
        {"another user's pty", pty.path, "nobody", "p.port: user nobody cannot open "},
        {"no such device", "/dev/ttyUSB-none", "", "p.port: /dev/ttyUSB-none does not exist; plug"},
        {"a regular file", file, "", "is not a serial device"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string refusal = devhost::device_access_refusal(c.path, user(c.user), "p.port");
        if (*c.says == '\0') {
            EXPECT_EQ(refusal, "");
        } else {
            EXPECT_NE(refusal.find(c.says), std::string::npos) << refusal;
        }
    }
}

// The group that may open the line is named, with the command that puts the
// user in it: the fix for "Permission denied" on a dialout line.
TEST(DeviceAccess, NamesTheGroupThatMayOpenTheLine) {
    Pty pty;
    ASSERT_FALSE(pty.path.empty());
    ASSERT_EQ(::chmod(pty.path.c_str(), 0660), 0);
    const std::string refusal = devhost::device_access_refusal(pty.path, user("nobody"), "p.port");
    EXPECT_NE(refusal.find("; add it to the group: usermod -aG "), std::string::npos) << refusal;
    EXPECT_NE(refusal.find(" nobody, then start the service anew"), std::string::npos) << refusal;
}

TEST(DeviceAccess, RefusesAnUnknownUser) {
    std::string error;
    EXPECT_FALSE(devhost::find_run_user("no-such-user-here", error));
    EXPECT_EQ(error, "--user: no user named \"no-such-user-here\"");
}

}  // namespace
