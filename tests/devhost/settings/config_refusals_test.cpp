// Every configuration in refusals/ is one devhost refuses before it starts
// anything, each beside the message it is refused with (README.md there).
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "devhost/settings/controller_config.h"
#include "devhost/settings/usable_paths.h"
#include "tests/support/temp_work_dir.h"

namespace {

namespace fs = std::filesystem;

std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// What `devhost check` says of the case's files, read from a directory of
// their own that also holds a directory, a regular file and a FIFO for the
// cases to name. The directory's own path is left out of the message, so the
// message names controller.json and the paths as the case writes them.
std::string refusal_of(const fs::path& case_dir) {
    TempWorkDir work;
    for (const auto& entry : fs::directory_iterator(case_dir)) {
        if (entry.path().filename() != "expected.txt") {
            fs::copy_file(entry.path(), work.path() / entry.path().filename());
        }
    }
    work.make_dir("a-directory");
    work.write("a-file", "x");
    if (::mkfifo((work.path() / "a-fifo").c_str(), 0600) != 0) return "(no FIFO could be made)";
    std::string message;
    try {
        const auto config =
            devhost::load_controller_config((work.path() / "controller.json").string(), "/plugins");
        devhost::check_usable_paths(config);
        return "(accepted)";
    } catch (const devhost::ConfigError& e) {
        message = e.what();
    }
    const std::string dir = work.path().string() + "/";
    for (auto at = message.find(dir); at != std::string::npos; at = message.find(dir, at)) {
        message.erase(at, dir.size());
    }
    return message;
}

TEST(ConfigRefusals, EachCaseIsRefusedWithTheMessageBesideIt) {
    const fs::path root = fs::path(YD_SOURCE_DIR) / "tests/devhost/settings/refusals";
    std::vector<fs::path> cases;
    for (const auto& entry : fs::directory_iterator(root)) {
        if (entry.is_directory()) cases.push_back(entry.path());
    }
    std::sort(cases.begin(), cases.end());
    ASSERT_FALSE(cases.empty()) << "no case in " << root;
    for (const fs::path& c : cases) {
        if (!fs::is_regular_file(c / "controller.json") ||
            !fs::is_regular_file(c / "expected.txt")) {
            ADD_FAILURE() << c << " must hold controller.json and expected.txt";
            continue;
        }
        std::string expected = read_text(c / "expected.txt");
        if (!expected.empty() && expected.back() == '\n') expected.pop_back();
        EXPECT_EQ(refusal_of(c), expected) << "the case in " << c;
    }
}

}  // namespace
