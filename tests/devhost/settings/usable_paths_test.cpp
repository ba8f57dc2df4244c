// The files a configuration names, looked at as both `check` and `run` look
// at them before anything is opened.
#include <gtest/gtest.h>

#include <string>

#include "devhost/settings/controller_config.h"
#include "devhost/settings/usable_paths.h"
#include "tests/support/temp_work_dir.h"

namespace {

// The configuration sits in the temporary directory, so its relative paths
// are taken from there.
std::string refusal(const TempWorkDir& dir, const std::string& members) {
    const std::string path = (dir.path() / "controller.json").string();
    try {
        const auto config = devhost::parse_controller_config(
            "{" + members +
                R"("devices": [{"type": "yd2010", "data_id": 1, "settings": {"tcp": "a:1"}}]})",
            path, "/plugins");
        devhost::check_usable_paths(config);
    } catch (const devhost::ConfigError& e) {
        return e.what();
    }
    return "(usable)";
}

// The files it cannot make or read are refused in refusals/.
TEST(UsablePaths, FilesThatCanBeMadeAreTaken) {
    TempWorkDir dir;
    EXPECT_EQ(
        refusal(dir, R"("history": "h.sqlite", "control_socket": "ctl", "plugin_log": "log", )"),
        "(usable)")
        << "all made in the directory";
    EXPECT_EQ(refusal(dir, R"("plugin_log": "/dev/null", )"), "(usable)")
        << "the plug-in log thrown away";
}

}  // namespace
