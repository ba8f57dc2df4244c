// A fresh, empty working directory for the lifetime of the object: rule
// files are looked up relative to the working directory, so each test builds
// its own ./ini/ tree here. The previous directory is restored and the tree
// removed on destruction.
#pragma once

#include <stdlib.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

class TempWorkDir {
public:
    TempWorkDir() : previous_(std::filesystem::current_path()) {
        const std::string pattern =
            (std::filesystem::temp_directory_path() / "yd2010-test-XXXXXX").string();
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        if (mkdtemp(name.data()) == nullptr) {
            throw std::system_error(errno, std::generic_category(), "mkdtemp " + pattern);
        }
        dir_ = name.data();
        std::filesystem::current_path(dir_);
    }
    ~TempWorkDir() {
        std::error_code ignored;
        std::filesystem::current_path(previous_, ignored);
        std::filesystem::remove_all(dir_, ignored);
    }
    TempWorkDir(const TempWorkDir&) = delete;
    TempWorkDir& operator=(const TempWorkDir&) = delete;

    // Writes a file at a path relative to the directory, creating its folders.
    void write(const std::string& relative, const std::string& text) const {
        const std::filesystem::path path = dir_ / relative;
        std::filesystem::create_directories(path.parent_path());
        std::ofstream out(path, std::ios::binary);
        out << text;
        if (!out) throw std::runtime_error("cannot write " + path.string());
    }

    void make_dir(const std::string& relative) const {
        std::filesystem::create_directories(dir_ / relative);
    }

    const std::filesystem::path& path() const { return dir_; }

private:
    std::filesystem::path previous_;
    std::filesystem::path dir_;
};
