// devhost as a child process of a test, through the target's emulator when
// the tests are cross-built, every run bounded in time.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/target_command.h"
#include "tests/support/temp_work_dir.h"

inline std::vector<std::string> devhost_argv(const std::vector<std::string>& args) {
    std::vector<std::string> argv = target_command(DEVHOST_PATH);
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

// Output files in the test's directory, a new pair for each run.
inline std::string devhost_output_base(const TempWorkDir& work) {
    static int runs = 0;
    return work.path().string() + "/devhost-" + std::to_string(++runs);
}

struct DevhostRun {
    int status;  // -1: did not end within the limit and was killed
    std::string out;
    std::string err;
};

inline DevhostRun run_devhost(const TempWorkDir& work, const std::vector<std::string>& args,
                              std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    const std::string base = devhost_output_base(work);
    ChildProcess p(devhost_argv(args), base + ".out", base + ".err");
    const int status = p.wait(limit);
    return {status, p.out(), p.err()};
}
