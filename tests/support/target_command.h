// The command line that runs one of our own programs: through the target's
// emulator when the build is for another machine (qemu-arm for armhf).
#pragma once

#include <string>
#include <vector>

inline std::vector<std::string> target_command(const std::string& program) {
    std::vector<std::string> argv;
    for (const char* part : {YD_EMULATOR}) {
        if (*part != '\0') argv.emplace_back(part);
    }
    argv.push_back(program);
    return argv;
}
