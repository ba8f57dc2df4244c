// devhost: the reference host for device plug-ins. This file only reads the
// command line and hands each command to its own part.
//
//   devhost run CONFIG [--events PATH|-] [--events-level all|changes] [--cycles N] [--seconds S]
//   devhost check CONFIG [--user NAME] [--probe]
//   devhost scan (--port DEVICE | --tcp HOST:PORT) [--baud LIST] [--parity LIST] ...
//   devhost history DB [--data-id N] [--last K] [--since T] [--until T] [--format F] ...
//   devhost ctl SOCKET DATA_ID CODE [payload...] [--no-wait] | devhost ctl SOCKET status
//   devhost ctl SOCKET read DATA_ID REGISTER COUNT [--input] | write DATA_ID REGISTER VALUE...
//   devhost ctl SOCKET trace DATA_ID on [SECONDS] | off
//   devhost --version
#include <CLI/CLI.hpp>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <optional>
#include <iostream>
#include <ostream>
#include <streambuf>
#include <string>
#include <utility>
#include <vector>

#include "devhost/control/control_socket.h"
#include "devhost/control/ctl_client.h"
#include "devhost/history/history_formats.h"
#include "devhost/history/history_printout.h"
#include "devhost/history/history_time.h"
#include "devhost/program/command_line_mistake.h"
#include "devhost/serve/check_command.h"
#include "devhost/serve/scan_command.h"
#include "devhost/serve/plugin_dir.h"
#include "devhost/program/run_command.h"
#include "devhost/serve/trace_switch.h"
#include "devhost/settings/controller_config.h"
#include "devhost/view/stdout_diversion.h"
#include "yd_version.h"

namespace {

// The default directory for run, check, scan and history; ctl needs none, as it only talks to a
// socket.
std::string plugin_dir() {
    return devhost::default_plugin_dir(devhost::own_path(), YD_INSTALLED_PLUGIN_DIR);
}

// The plug-ins write their diagnostic lines to standard output; where the
// command's own output goes there too, the plug-ins' are dropped.
template <typename Command>
int with_quiet_plugins(Command command) {
    // The diversion is made inside the try, so a ConfigError from it or from the command ends in
    // status 2 alike. The FILE handed to the command is for use during the call only, since the
    // diversion ends with it.
    try {
        devhost::StdoutDiversion diversion("/dev/null");
        return command(diversion.terminal());
    } catch (const devhost::ConfigError& e) {
        std::cerr << "devhost: " << e.what() << "\n";
        return 2;
    }
}

int history(const devhost::HistoryArgs& args) {
    return with_quiet_plugins([&](std::FILE* out) {
        return devhost::history_command(args, plugin_dir(), out, std::cerr);
    });
}

// A stream onto the terminal's FILE, so that check's lines come out as it
// writes them, in turn with its problems on standard error.
class FileBuffer : public std::streambuf {
public:
    // No put area is ever set, so single characters go to overflow and blocks to xsputn at once;
    // the FILE's own buffer is the only one in between.
    explicit FileBuffer(std::FILE* file) : file_(file) {}

protected:
    // Called with eof there is nothing to write, and not_eof reports success. Otherwise fputc
    // returns the character written, or EOF, on which the stream goes bad.
    int_type overflow(int_type c) override {
        return traits_type::eq_int_type(c, traits_type::eof())
                   ? traits_type::not_eof(c)
                   : std::fputc(traits_type::to_char_type(c), file_);
    }
    // A count smaller than n tells the stream that the write failed.
    std::streamsize xsputn(const char* text, std::streamsize n) override {
        return static_cast<std::streamsize>(
            std::fwrite(text, 1, static_cast<std::size_t>(n), file_));
    }
    // fflush gives 0 or EOF, which is what sync has to return for success and failure.
    int sync() override { return std::fflush(file_); }

private:
    // Borrowed: whoever opened it closes it, and it has to outlive the buffer.
    std::FILE* file_;
};

int check(const std::string& config, const std::string& user, bool probe) {
    return with_quiet_plugins([&](std::FILE* out) {
        FileBuffer buffer(out);
        std::ostream text(&buffer);
        const int status =
            devhost::check_command({config}, user, plugin_dir(),
                                   devhost::ControlSocket::kMaxClients, text, std::cerr, probe);
        // Reaches fflush through sync, so that the last lines are out before the diversion is
        // taken down.
        text.flush();
        return status;
    });
}

// A whole decimal number from `low` to `high`, checked on the option's
// text before CLI11 converts it, so that "-1", "2x" and "" are told as what
// they are; CLI11 puts the option's name before the message. It hands the
// number on in plain decimal (a transform may change the text, a check may
// not), because CLI11 on its own reads "010" as octal.
CLI::Validator whole_number(std::uint64_t low, std::uint64_t high,
                            const std::string& what = "a whole number") {
    // The lambda copies the bounds and `what`, because the validator is kept by the option and
    // runs long after this function has returned.
    return CLI::Validator(
        [=](std::string& text) -> std::string {
            // strtoull sets errno on overflow but never clears it; without this an earlier failure
            // would refuse a good number.
            errno = 0;
            char* end = nullptr;
            const unsigned long long n = std::strtoull(text.c_str(), &end, 10);
            // strtoull itself would skip leading blanks and accept a sign, turning "-1" into
            // 18446744073709551615 without an error, so the first character must be a digit.
            const bool digits = !text.empty() && text[0] >= '0' && text[0] <= '9';
            if (!digits || *end != '\0' || errno != 0 || n < low || n > high) {
                return "takes " + what + " from " + std::to_string(low) + " to " +
                       std::to_string(high) + ", not \"" + text + "\"";
            }
            text = std::to_string(n);
            // An empty string is CLI11's sign that the text was accepted; anything else is the
            // message of the refusal.
            return std::string();
        },
        std::to_string(low) + " to " + std::to_string(high));
}

// A history bound as parse_time_bound reads it, kept as the second it
// stands for.
CLI::Option* time_bound_option(CLI::App* app, const std::string& name, devhost::BoundEnd end,
                               std::optional<std::int64_t>& bound, const std::string& help) {
    // The text is parsed twice: the check refuses a bad one with its reason, then the callback
    // parses it again and stores the result. The callback keeps a reference to `bound`, which must
    // therefore live until the command line has been parsed.
    return app
        ->add_option_function<std::string>(
            name,
            [&bound, end](const std::string& text) {
                std::string why;
                // The reason is dropped here, since the check below has already let the text
                // through.
                bound = devhost::parse_time_bound(text, end, why);
            },
            help)
        ->check(CLI::Validator(
            [end](std::string& text) {
                std::string why;
                return devhost::parse_time_bound(text, end, why) ? std::string() : why;
            },
            ""))
        ->type_name("TIME");
}

}  // namespace

// Declares the commands with their options bound to locals of this function, has the first word
// judged, parses, and hands over to the one command named. Its result becomes the exit status; a
// command line that is refused here gives 2.
int main(int argc, char** argv) {
    CLI::App app(
        "devhost: polls Modbus meters through device plug-ins, as a monitoring "
        "controller does.",
        "devhost");
    // CLI11 reports the flag by throwing from parse, so the version is printed in the catch block
    // below.
    app.set_version_flag("--version", std::string("devhost ") + YD_VERSION_TEXT);
    app.require_subcommand(1);

    // The options hold references to these members, and parse writes through them; the same goes
    // for the other commands' arguments.
    devhost::RunArgs run;
    CLI::App* run_app = app.add_subcommand("run", "poll the devices of a configuration file");
    run_app->add_option("CONFIG", run.config, "the configuration (JSON)")
        ->required()
        ->type_name("FILE");
    run_app
        ->add_option("--events", run.events,
                     "write the event log to PATH (- for standard output) instead of "
                     "showing the live view")
        ->type_name("PATH");
    // The value, and that --events is given too, are checked by run_command, which also answers a
    // mistake with 2.
    run_app
        ->add_option("--events-level", run.events_level,
                     "all (the default): every host call of every cycle and each snapshot; "
                     "changes: only alarms raised and cleared, health, links, operators' "
                     "requests, start and stop (for a journal)")
        ->type_name("all|changes");
    // Starts at 1 because run takes a count of 0 as no limit on the cycles.
    run_app
        ->add_option("--cycles", run.cycles,
                     "stop once every device completed N cycles, or when the time they take "
                     "if every exchange times out has passed (exit status 3 then)")
        ->transform(whole_number(1, std::numeric_limits<std::uint64_t>::max()));
    // With this upper end the conversion to milliseconds in run stays far from overflow: 315360000
    // s are 315360000000 ms.
    run_app->add_option("--seconds", run.seconds, "stop after S seconds at the latest")
        ->transform(whole_number(1, 315360000));
    // Each --trace takes one value only. Without allow_extra_args(false) the list would go on
    // taking words, and in "--trace 5 meters.json" the CONFIG would be read as a data id.
    run_app
        ->add_option("--trace", run.trace,
                     "write every request and reply of this device's exchanges to the event "
                     "log, in hex (repeatable; switched at run time with ctl trace)")
        ->allow_extra_args(false)
        ->transform(whole_number(0, std::numeric_limits<std::uint32_t>::max(),
                                 "a data id, a whole number"));
    // Without --trace this is refused by run_command, not by the parser.
    run_app
        ->add_option("--trace-seconds", run.trace_seconds,
                     "end the --trace traces by themselves after S seconds, 1 to 86400 "
                     "(default 600); the event log says trace_ended")
        ->transform(whole_number(1, devhost::TraceSwitch::kLongestBound.count()));

    std::string check_config;
    CLI::App* check_app = app.add_subcommand(
        "check",
        "set the devices of a configuration up as run would, and poll nothing (or each "
        "device once, with --probe)");
    check_app->add_option("CONFIG", check_config, "the configuration (JSON)")
        ->required()
        ->type_name("FILE");
    std::string check_user;
    check_app
        ->add_option("--user", check_user,
                     "the user the service will run as, whose access to each serial device "
                     "is checked (default: the invoking user)")
        ->type_name("NAME");
    bool check_probe = false;
    check_app->add_flag("--probe", check_probe,
                        "then poll each device once and print a few of its values, or its "
                        "error with what to look at (exit status 1 when one did not answer)");

    // The lists and the range are checked by scan itself, which says what
    // each takes.
    devhost::ScanArgs scan_args;
    CLI::App* scan_app = app.add_subcommand(
        "scan", "find the meters on a serial line or behind an RTU-over-TCP converter");
    scan_app->add_option("--port", scan_args.port, "the serial line, as /dev/ttyUSB0")
        ->type_name("DEVICE");
    scan_app->add_option("--tcp", scan_args.tcp, "HOST:PORT of an RTU-over-TCP converter")
        ->type_name("HOST:PORT");
    scan_app
        ->add_option("--baud", scan_args.bauds,
                     "rates to try, comma-separated (default 9600,19200,4800,2400,38400,115200)")
        ->type_name("RATES");
    scan_app
        ->add_option("--parity", scan_args.parities,
                     "parities to try, of N, E and O, comma-separated (default N,E,O)")
        ->type_name("PARITIES");
    scan_app
        ->add_option("--addresses", scan_args.addresses,
                     "FROM-TO, the addresses to try (default 1-247)")
        ->type_name("FROM-TO");
    scan_app
        ->add_option("--timeout-ms", scan_args.timeout_ms,
                     "how long each address is waited for (default 200)")
        ->type_name("MS");

    devhost::HistoryArgs history_args;
    CLI::App* history_app =
        app.add_subcommand("history", "print the stored records of a history file");
    history_app->add_option("DB", history_args.database, "the history file")
        ->required()
        ->type_name("FILE");
    // 0 is accepted as a data id, whereas --last below needs at least one record.
    history_app->add_option("--data-id", history_args.data_id, "only this device's records")
        ->transform(whole_number(0, std::numeric_limits<std::uint32_t>::max()));
    history_app->add_option("--last", history_args.last, "each device's K newest records")
        ->transform(whole_number(1, 1000000000));
    history_app
        ->add_option("--type", history_args.type, "decode every record with this type's plug-in")
        ->type_name("TYPE");
    history_app->add_option("--plugin-dir", history_args.plugin_dir, "where the plug-ins are")
        ->type_name("DIR");
    history_app
        ->add_option("--format", history_args.format,
                     "text (the default), csv (a column per measurement) or jsonl (one "
                     "snapshot per line)")
        ->type_name("FORMAT")
        ->check(CLI::Validator(
            [](std::string& name) {
                // The format is made only to learn whether the name is known and is dropped again;
                // history_args keeps the name itself.
                return devhost::make_history_format(name)
                           ? std::string()
                           : "takes text, csv or jsonl, not \"" + name + "\"";
            },
            "text|csv|jsonl"));
    time_bound_option(history_app, "--since", devhost::BoundEnd::Since, history_args.since,
                      "only records from this time on: YYYY-MM-DD[ HH:MM[:SS]] in local time, "
                      "with an offset (2024-03-05T07:08:09+01:00 or ...Z), or seconds since "
                      "the epoch");
    time_bound_option(history_app, "--until", devhost::BoundEnd::Until, history_args.until,
                      "only records up to this time, written as for --since");

    devhost::CtlArgs ctl;
    CLI::App* ctl_app =
        app.add_subcommand("ctl", "send one request to a running devhost's control socket");
    ctl_app->add_option("SOCKET", ctl.socket, "the control socket's path")
        ->required()
        ->type_name("PATH");
    // Takes what follows SOCKET when it is not one of ctl's own commands, as in "ctl SOCKET 5 16";
    // moved into ctl.words after the parse.
    std::vector<std::string> control_words;
    ctl_app
        ->add_option("WORDS", control_words,
                     "DATA_ID CODE [payload...]: one of the device's control codes, the "
                     "payload as the device type's profile gives the code: register "
                     "words, JSON text or hex digits")
        ->type_name("WORD");
    ctl_app->add_flag("--no-wait", ctl.no_wait,
                      "hand a write over without waiting for the meter's answer");
    ctl_app->add_flag("--input", ctl.input,
                      "read: input registers (function 04) instead of holding registers");
    ctl_app->footer(
        "A write waits for the meter's answer and exits with 0 when it confirmed it, 3 when "
        "it echoed something else, 4 when it refused it, 5 when it gave no usable reply.");
    // Each command's words are checked by ctl itself, which names the first
    // one it does not take; the flags are ctl's, wherever they stand.
    const struct {
        const char* name;
        const char* help;
        const char* words;
    } ctl_commands[] = {
        {"status", "every device's status, as JSON", "none"},
        {"read", "read registers through the device's link, not through its plug-in",
         "DATA_ID REGISTER COUNT (function 03, or 04 with --input)"},
        {"write", "write registers through the device's link, not through its plug-in",
         "DATA_ID REGISTER VALUE... (one value with function 06, more with 16)"},
        {"trace", "the device's frames to the event log, or no longer",
         "DATA_ID on [SECONDS] | off (a trace ends by itself after SECONDS, 1 to 86400, "
         "default 600)"},
    };
    // Made at its full size at once: each add_option below keeps a reference to an element's word
    // list, which would dangle if the vector grew and moved its elements.
    std::vector<std::pair<CLI::App*, std::vector<std::string>>> ctl_subs(std::size(ctl_commands));
    for (std::size_t i = 0; i < std::size(ctl_commands); ++i) {
        CLI::App* sub = ctl_app->add_subcommand(ctl_commands[i].name, ctl_commands[i].help);
        // Lets a flag the subcommand does not know be looked up in ctl, so that --no-wait and
        // --input may also stand after write or read.
        sub->fallthrough();
        sub->add_option("WORDS", ctl_subs[i].second, ctl_commands[i].words)->type_name("WORD");
        ctl_subs[i].first = sub;
    }

    // With no words at all this is skipped, and parse reports the missing subcommand.
    if (argc > 1) {
        std::vector<std::string> commands;
        // The filter that accepts everything yields the declared subcommands; without one, CLI11
        // would give only those already parsed, which are none yet.
        for (const CLI::App* sub : app.get_subcommands([](CLI::App*) { return true; }))
            commands.push_back(sub->get_name());
        // The options are listed by hand, -h and --help being CLI11's own. A flag added to the top
        // level has to be added here too, or it is refused as unknown before the parser sees it.
        const std::string mistake =
            devhost::command_line_mistake(argv[1], commands, {"-h", "--help", "--version"});
        if (!mistake.empty()) {
            std::cerr << "devhost: " << mistake << "\n\n" << app.help();
            return 2;
        }
    }
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // CLI11 throws for these as well, with exit code 0; app.exit prints the text asked for.
        if (e.get_exit_code() == 0) return app.exit(e);  // --help, --version
        // A wrong command line: the reason, then the usage of what was meant.
        const CLI::App* meant = &app;
        // ctl's nested commands are not in this list: ctl stands for them, and its options are the
        // ones searched below.
        for (const CLI::App* sub : {run_app, check_app, scan_app, history_app, ctl_app}) {
            if (sub->parsed()) meant = sub;
        }
        std::string mistake = e.what();
        // An ExtrasError means words that found no place; other errors, such as a number out of
        // range, keep CLI11's message.
        if (meant != &app && dynamic_cast<const CLI::ExtrasError*>(&e) != nullptr) {
            std::vector<std::string> options;
            for (const CLI::Option* option : meant->get_options()) {
                // CLI11 keeps the names without dashes, while unknown_option_mistake compares them
                // as typed, so the dashes are put back.
                for (const std::string& name : option->get_lnames()) options.push_back("--" + name);
                for (const std::string& name : option->get_snames()) options.push_back("-" + name);
            }
            // A command was parsed, so there are at least two arguments, and argv + 2 is at most
            // the end; the words start after the command's name.
            const std::string unknown =
                devhost::unknown_option_mistake({argv + 2, argv + argc}, options);
            // Nothing is found when the surplus word is no option, as the second file in "run
            // a.json b.json"; CLI11's message then stands.
            if (!unknown.empty()) mistake = unknown;
        }
        std::cerr << "devhost: " << mistake << "\n\n";
        // The argument is put before the command's name, so that the usage reads "devhost run" and
        // not just "run".
        std::cerr << (meant == &app ? app.help() : meant->help("devhost"));
        return 2;
    }

    // Exactly one command has been parsed by now, so the tests may stand in any order, and what is
    // left after history is ctl.
    if (run_app->parsed()) return devhost::run_command(run, plugin_dir());
    if (check_app->parsed()) return check(check_config, check_user, check_probe);
    if (scan_app->parsed())
        return devhost::scan_command(scan_args, plugin_dir(), std::cout, std::cerr);
    if (history_app->parsed()) return history(history_args);
    // Holds for a plain DATA_ID CODE request; if one of ctl's commands was given, the loop below
    // replaces the words with that command's own.
    ctl.words = std::move(control_words);
    for (auto& [sub, words] : ctl_subs) {
        if (!sub->parsed()) continue;
        // In "ctl SOCKET 5 status" the 5 has already gone to ctl's WORDS. It is refused here,
        // before the assignment below would drop it without a word.
        if (!ctl.words.empty()) {
            std::cerr << "devhost ctl: " << sub->get_name()
                      << " comes right after SOCKET, not after \"" << ctl.words.back() << "\"\n";
            return 2;
        }
        ctl.command = sub->get_name();
        ctl.words = std::move(words);
    }
    // Without a nested command ctl.command is left as it was declared. The status returned is the
    // one the footer above explains for writes.
    return devhost::ctl_command(ctl, std::cout, std::cerr);
}
