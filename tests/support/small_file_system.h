// A file system of a given size of the test's own (tmpfs), for what a full
// flash does. Mounting takes root, or a user namespace that allows it; where
// neither is at hand the mount fails and the test says why it skips.
#pragma once

#include <stdlib.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

class SmallFileSystem {
public:
    explicit SmallFileSystem(const std::string& size) {
        const std::string pattern =
            (std::filesystem::temp_directory_path() / "yd2010-flash-XXXXXX").string();
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        if (mkdtemp(name.data()) == nullptr) {
            throw std::system_error(errno, std::generic_category(), "mkdtemp " + pattern);
        }
        dir_ = name.data();
        const std::string options = "size=" + size + ",mode=0700";
        if (::mount("tmpfs", dir_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
            why_not_ = "cannot mount a tmpfs of " + size + ": " + std::strerror(errno);
            ::rmdir(dir_.c_str());
            return;
        }
        mounted_ = true;
    }
    ~SmallFileSystem() {
        if (!mounted_) return;
        ::umount2(dir_.c_str(), MNT_DETACH);
        ::rmdir(dir_.c_str());
    }
    SmallFileSystem(const SmallFileSystem&) = delete;
    SmallFileSystem& operator=(const SmallFileSystem&) = delete;

    bool mounted() const { return mounted_; }
    const std::string& why_not() const { return why_not_; }
    std::string path(const std::string& name) const { return dir_ + "/" + name; }

private:
    std::string dir_;
    std::string why_not_;
    bool mounted_ = false;
};
