// Where devhost finds its plug-ins without a "plugin_dir": beside itself in a
// build tree, and where an install put them, from wherever the tree was moved.
#include <gtest/gtest.h>

#include <string>

#include "devhost/serve/plugin_dir.h"
#include "tests/support/temp_work_dir.h"

namespace {

TEST(PluginDir, IsTheBuildTreesOrTheInstallsFoundFromTheProgram) {
    TempWorkDir work;
    const std::string root = work.path().string();
    const std::string installed = "../lib/x86_64-linux-gnu/devhost/plugins";

    work.make_dir("build");
    work.make_dir("build/plugins");
    EXPECT_EQ(devhost::default_plugin_dir(root + "/build/devhost", installed),
              root + "/build/plugins");

    work.make_dir("opt");
    work.make_dir("opt/bin");
    EXPECT_EQ(devhost::default_plugin_dir(root + "/opt/bin/devhost", installed),
              root + "/opt/lib/x86_64-linux-gnu/devhost/plugins")
        << "the install's place, whether or not it holds a plug-in yet";
}

TEST(PluginDir, TheRunningProgramKnowsItsOwnPath) {
    const std::string self = devhost::own_path();
    EXPECT_NE(self.find("yd_controller_tests"), std::string::npos) << self;
}

}  // namespace
