// devhost: the reference host for device plug-ins. This file only reads the
// command line and hands each command to its own part.
//
//   devhost run CONFIG [--events PATH|-] [--cycles N] [--seconds S]
//   devhost check CONFIG
//   devhost history DB [--data-id N] [--last K] [--since T] [--until T] [--format F] ...
//   devhost ctl SOCKET DATA_ID CODE [payload...] [--no-wait] | devhost ctl SOCKET status
//   devhost ctl SOCKET read DATA_ID REGISTER COUNT [--input] | write DATA_ID REGISTER VALUE...
//   devhost ctl SOCKET trace DATA_ID on [SECONDS] | off
//   devhost --version
#include <CLI/CLI.hpp>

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

// Looked up only when a command needs plug-ins: main calls it for run, and check and history call
// it once they start. ctl, --help and a wrong command line never get here.
std::string plugin_dir() {
    return devhost::default_plugin_dir(devhost::own_path(), YD_INSTALLED_PLUGIN_DIR);
}

// The plug-ins write their diagnostic lines to standard output; where the
// command's own output goes there too, the plug-ins' are dropped.
template <typename Command>
int with_quiet_plugins(Command command) {
    // A ConfigError from the command ends as exit status 2, the same as a wrong command line.
    // Other exceptions pass through to the caller.
    try {
        // Lives until the command has returned. The command must print to the handle from
        // terminal(), because what goes to plain standard output in the meantime lands in
        // /dev/null with the plug-ins' lines.
        devhost::StdoutDiversion diversion("/dev/null");
        return command(diversion.terminal());
    } catch (const devhost::ConfigError& e) {
        std::cerr << "devhost: " << e.what() << "\n";
        return 2;
    }
}

// Errors go to std::cerr, which the diversion leaves alone, so they still show while standard
// output is diverted.
int history(const devhost::HistoryArgs& args) {
    return with_quiet_plugins([&](std::FILE* out) {
        return devhost::history_command(args, plugin_dir(), out, std::cerr);
    });
}

int check(const std::string& config) {
    return with_quiet_plugins([&](std::FILE* out) {
        // check_command writes to a C++ stream, but the way past the diversion is a FILE*. The
        // report is therefore collected here and written in one piece afterwards; if check_command
        // throws, what was collected is not printed.
        std::ostringstream text;
        const int status = devhost::check_command({config}, plugin_dir(), text, std::cerr);
        std::fputs(text.str().c_str(), out);
        return status;
    });
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app(
        "devhost: polls Modbus meters through device plug-ins, as a monitoring "
        "controller does.",
        "devhost");
    app.set_version_flag("--version", std::string("devhost ") + YD_VERSION_TEXT);
    // Exactly one subcommand per call: a bare "devhost" is a parse error, and the dispatch at the
    // end can take ctl as the one case left.
    app.require_subcommand(1);

    // The options are bound to these fields by reference and filled during parse, so the object
    // must outlive it. An option that is not given leaves its field's default.
    devhost::RunArgs run;
    CLI::App* run_app = app.add_subcommand("run", "poll the devices of a configuration file");
    run_app->add_option("CONFIG", run.config, "the configuration (JSON)")->required();
    run_app->add_option("--events", run.events,
                        "write the event log to PATH (- for standard output) instead of "
                        "showing the live view");
    run_app->add_option("--cycles", run.cycles,
                        "stop once every device completed N cycles, or when the time they take "
                        "if every exchange times out has passed (exit status 3 then)");
    run_app->add_option("--seconds", run.seconds, "stop after S seconds at the latest");
    // Each --trace takes a single value. Without that limit a repeatable option would also swallow
    // the words after it: in "run --trace 7 plant.json" the file name would go to --trace and
    // CONFIG would be missing.
    run_app
        ->add_option("--trace", run.trace,
                     "write every request and reply of this device's exchanges to the event "
                     "log, in hex (repeatable; switched at run time with ctl trace)")
        ->allow_extra_args(false);
    run_app->add_option("--trace-seconds", run.trace_seconds,
                        "end the --trace traces by themselves after S seconds, 1 to 86400 "
                        "(default 600); the event log says trace_ended");

    std::string check_config;
    CLI::App* check_app = app.add_subcommand(
        "check", "set the devices of a configuration up as run would, and poll nothing");
    check_app->add_option("CONFIG", check_config, "the configuration (JSON)")->required();

    devhost::HistoryArgs history_args;
    CLI::App* history_app =
        app.add_subcommand("history", "print the stored records of a history file");
    history_app->add_option("DB", history_args.database, "the history file")->required();
    history_app->add_option("--data-id", history_args.data_id, "only this device's records");
    history_app->add_option("--last", history_args.last, "each device's K newest records");
    history_app->add_option("--type", history_args.type,
                            "decode every record with this type's plug-in");
    history_app->add_option("--plugin-dir", history_args.plugin_dir, "where the plug-ins are");
    history_app->add_option("--format", history_args.format,
                            "text (the default), csv (a column per measurement) or jsonl (one "
                            "snapshot per line)");
    history_app->add_option("--since", history_args.since,
                            "only records from this time on: YYYY-MM-DD[ HH:MM[:SS]] in local "
                            "time, or with an offset (2024-03-05T07:08:09+01:00)");
    history_app->add_option("--until", history_args.until,
                            "only records up to this time, written as for --since");

    // The words are only collected here, in the order given; ctl_command works out which kind of
    // request they make.
    std::vector<std::string> ctl_words;
    bool no_wait = false;
    bool input_registers = false;
    CLI::App* ctl_app =
        app.add_subcommand("ctl", "send one request to a running devhost's control socket");
    ctl_app
        ->add_option(
            "WORDS", ctl_words,
            "SOCKET DATA_ID CODE [payload...], SOCKET status, SOCKET read DATA_ID "
            "REGISTER COUNT, SOCKET write DATA_ID REGISTER VALUE... or SOCKET trace "
            "DATA_ID on [SECONDS] | off (a trace ends by itself after SECONDS, 1 to "
            "86400, default 600); the payload as the device type's profile gives the code: "
            "register words, JSON text or hex digits")
        ->required();
    // Declared as flags because CLI11 would otherwise reject these as unknown options. They are
    // turned back into words before ctl_command is called.
    ctl_app->add_flag("--no-wait", no_wait,
                      "hand a write over without waiting for the meter's answer");
    ctl_app->add_flag("--input", input_registers,
                      "read: input registers (function 04) instead of holding registers");
    ctl_app->footer(
        "A write waits for the meter's answer and exits with 0 when it confirmed it, 3 when "
        "it echoed something else, 4 when it refused it, 5 when it gave no usable reply.");

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // CLI11 reports --help and --version as exceptions too, with exit code 0; exit() prints
        // their text.
        if (e.get_exit_code() == 0) return app.exit(e);  // --help, --version
        // A wrong command line: the reason, then the usage of what was meant.
        std::cerr << "devhost: " << e.what() << "\n\n";
        // A subcommand counts as parsed once its name was recognised, even if its arguments then
        // failed. So "devhost run" without CONFIG shows the usage of run, while an unknown command
        // shows that of the whole program.
        const CLI::App* meant = &app;
        for (const CLI::App* sub : {run_app, check_app, history_app, ctl_app}) {
            if (sub->parsed()) meant = sub;
        }
        std::cerr << (meant == &app ? app.help() : meant->help("devhost"));
        return 2;
    }

    // run goes outside with_quiet_plugins, so neither the diversion nor the ConfigError handler
    // there covers it.
    if (run_app->parsed()) return devhost::run_command(run, plugin_dir());
    if (check_app->parsed()) return check(check_config);
    if (history_app->parsed()) return history(history_args);
    // Flags go to the end wherever they stood: "ctl SOCKET --input read 5 100 2" arrives as
    // SOCKET, read, 5, 100, 2, --input.
    if (no_wait) ctl_words.emplace_back("--no-wait");
    if (input_registers) ctl_words.emplace_back("--input");
    return devhost::ctl_command(ctl_words, std::cout, std::cerr);
}
