// devhost: the reference host for device plug-ins.
//
//   devhost run CONFIG [--events PATH|-] [--cycles N] [--seconds S]
//   devhost history DB [--data-id N] [--last K] [--type T] [--plugin-dir DIR]
//   devhost ctl SOCKET DATA_ID CODE [payload...] [--no-wait] | devhost ctl SOCKET status
#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "devhost/control/ctl_client.h"
#include "devhost/history/history_printout.h"
#include "devhost/serve/check_command.h"
#include "devhost/serve/plugin_dir.h"
#include "devhost/serve/run_command.h"
#include "devhost/settings/controller_config.h"
#include "devhost/view/stdout_diversion.h"
#include "yd_version.h"

namespace {

int usage() {
    std::cerr << "usage:\n"
              << devhost::kRunUsage
              << "  devhost check CONFIG\n"
                 "  devhost history DB [--data-id N] [--last K] [--type T] [--plugin-dir DIR]\n"
                 "  devhost ctl SOCKET DATA_ID CODE [payload...] [--no-wait]\n"
                 "  devhost ctl SOCKET status\n"
                 "  devhost --version\n";
    return 2;
}

std::string plugin_dir() {
    return devhost::default_plugin_dir(devhost::own_path(), YD_INSTALLED_PLUGIN_DIR);
}

int run(int argc, char** argv) {
    if (argc < 3) return usage();
    return devhost::run_command(std::vector<std::string>(argv + 2, argv + argc), plugin_dir());
}

// The plug-in decodes the records and writes its diagnostic lines to
// standard output meanwhile; they are dropped, the printout keeps the terminal.
int history(int argc, char** argv) {
    const std::vector<std::string> args(argv + 2, argv + argc);
    try {
        devhost::StdoutDiversion diversion("/dev/null");
        return devhost::history_command(args, plugin_dir(), diversion.terminal(), std::cerr);
    } catch (const devhost::ConfigError& e) {
        std::cerr << "devhost: " << e.what() << "\n";
        return 1;
    }
}

// The plug-ins' lines go to the log named by the configuration; here, where
// nothing runs, they would only hide what check says.
int check(int argc, char** argv) {
    const std::vector<std::string> args(argv + 2, argv + argc);
    try {
        devhost::StdoutDiversion diversion("/dev/null");
        std::ostringstream out;
        const int status = devhost::check_command(args, plugin_dir(), out, std::cerr);
        std::fputs(out.str().c_str(), diversion.terminal());
        return status;
    } catch (const devhost::ConfigError& e) {
        std::cerr << "devhost: " << e.what() << "\n";
        return 2;
    }
}

int ctl(int argc, char** argv) {
    const std::vector<std::string> args(argv + 2, argv + argc);
    return devhost::ctl_command(args, std::cout, std::cerr);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return usage();
    const std::string command = argv[1];
    if (command == "--version") {
        std::cout << "devhost " << YD_VERSION_TEXT << "\n";
        return 0;
    }
    if (command == "run") return run(argc, argv);
    if (command == "history") return history(argc, argv);
    if (command == "check") return check(argc, argv);
    if (command == "ctl") return ctl(argc, argv);
    return usage();
}
