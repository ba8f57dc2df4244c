// What every fuzz target shares: a private working directory with rule files
// for each convention, and standard output sent nowhere.
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace fuzz {

inline void write_file(const std::string& path, const std::string& text) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// Called once per process from LLVMFuzzerInitialize.
inline void enter_private_workdir() {
    char name[] = "/tmp/yd2010-fuzz-XXXXXX";
    if (mkdtemp(name) == nullptr) std::abort();
    std::filesystem::current_path(name);
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    ::close(null);
}

// Rule files that load in modes 1 and 3, so the checks have rules to run.
inline void install_rule_files() {
    write_file(
        "ini/unicom/yd2010.ini",
        "[AI]\nA相电压=012345678901,phase A\nB相电流=0123,short id\n更新时间=012345678901,t\n"
        "不存在=012345678901,absent\n[ALARM]\nA相电压_h=1,upper\n");
    write_file("ini/mobile/yd2010.ini",
               "[ALARM]\nA相电压_h=2001,upper\nA相电压_l=2002,lower\n频率=2003,equal\n"
               "更新时间_x=2001,notequal\n不存在_y=2002,upper\nPT=2001\n");
}

// Takes bytes from the front of the input.
class Input {
public:
    Input(const std::uint8_t* data, std::size_t size) : p_(data), end_(data + size) {}
    std::uint8_t byte() { return p_ < end_ ? *p_++ : 0; }
    std::uint16_t word() { return static_cast<std::uint16_t>(byte() | (byte() << 8)); }
    int integer() { return static_cast<int>(word() | (static_cast<unsigned>(word()) << 16)); }
    std::size_t left() const { return static_cast<std::size_t>(end_ - p_); }
    const std::uint8_t* take(std::size_t n) {
        if (n > left()) n = left();
        const std::uint8_t* at = p_;
        p_ += n;
        return at;
    }

private:
    const std::uint8_t* p_;
    const std::uint8_t* end_;
};

}  // namespace fuzz
