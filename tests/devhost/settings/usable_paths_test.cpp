// The files a configuration names, looked at as both `check` and `run` look
// at them before anything is opened.
#include <gtest/gtest.h>

#include <sys/stat.h>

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

TEST(UsablePaths, FilesThatCannotBeMadeOrReadAreRefusedWithTheirMember) {
    TempWorkDir dir;
    dir.make_dir("a-directory");
    dir.write("a-file", "x");
    ASSERT_EQ(::mkfifo((dir.path() / "a-fifo").c_str(), 0600), 0);
    const struct {
        const char* what;
        const char* members;
        const char* member;   // nullptr: usable
        const char* message;  // after the path
    } cases[] = {
        {"all made in the directory",
         R"("history": "h.sqlite", "control_socket": "ctl", "plugin_log": "log", )", nullptr, ""},
        {"the plug-in log thrown away", R"("plugin_log": "/dev/null", )", nullptr, ""},
        {"history in no directory", R"("history": "nowhere/h.sqlite", )", "history",
         "nowhere/h.sqlite cannot be made: its directory "},
        {"history where a directory is", R"("history": "a-directory", )", "history",
         "a-directory is a directory, not a regular file"},
        {"history on a FIFO", R"("history": "a-fifo", )", "history",
         "a-fifo is a FIFO, not a regular file"},
        {"outbox under a file", R"("mqtt": {"host": "b", "outbox": "a-file/o.sqlite"}, )",
         "mqtt.outbox", "a-file/o.sqlite cannot be used: Not a directory"},
        {"socket where a file is", R"("control_socket": "a-file", )", "control_socket",
         "a-file is a regular file, not a socket"},
        {"working directory missing", R"("working_dir": "nowhere", )", "working_dir",
         "nowhere is not a directory"},
        {"CA file missing", R"("mqtt": {"host": "b", "tls": {"ca_file": "none.pem"}}, )",
         "mqtt.tls.ca_file", "cannot read "},
        {"password variable unset",
         R"("mqtt": {"host": "b", "username": "u", "password_env": "YD_NO_SUCH_VARIABLE"}, )",
         "mqtt.password_env", "the environment variable YD_NO_SUCH_VARIABLE is not set"},
        {"token file missing", R"("http": {"listen": "0.0.0.0:1", "token_file": "none"}, )",
         "http.token_file", "cannot read "},
    };
    for (const auto& c : cases) {
        const std::string error = refusal(dir, c.members);
        if (c.member == nullptr) {
            EXPECT_EQ(error, "(usable)") << c.what;
            continue;
        }
        EXPECT_NE(error.find("controller.json: " + std::string(c.member) + ": "), std::string::npos)
            << c.what << ": " << error;
        EXPECT_NE(error.find(c.message), std::string::npos) << c.what << ": " << error;
    }
}

}  // namespace
