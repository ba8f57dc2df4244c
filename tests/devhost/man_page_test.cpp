// The man pages against the programs' --help as the build prints it: every
// option and command a program offers is on its page.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/man_page_coverage.h"
#include "tests/support/target_command.h"
#include "tests/support/temp_work_dir.h"

namespace {

// The check itself, on small help texts and pages: what it must find
// missing, and what it must not take for a name.
TEST(ManPageCoverage, FindsWhatThePageLacks) {
    const struct {
        const char* what;
        std::string help;
        std::string roff;
        bool top_level;
        std::vector<std::string> missing;
    } cases[] = {
        {"an option written with roff's dashes and fonts",
         "  --tcp-ports N   with --tcp 0\n  --seed N\n",
         ".BI \\-\\-tcp\\-ports \" N\"\nwith \\fB\\-\\-tcp\\fR 0\n.B \\-\\-seed\n",
         false,
         {}},
        {"an option that is only the start of another one's name",
         "  --tcp PORT\n",
         ".B \\-\\-tcp\\-ports\n",
         false,
         {"--tcp"}},
        {"a short option beside its long one",
         "  -h,--help   this text\n",
         ".B \\-\\-help\n",
         false,
         {"-h"}},
        {"dashes within words and numbers are no options",
         "  --pf PF   -1 to 1, as RS-485 converters do; N-M or N-\n",
         ".B \\-\\-pf\n",
         false,
         {}},
        {"a command with no subsection, one not in bold, one that wraps",
         "Subcommands:\n  run    poll the devices of a\n           configuration\n"
         "  check  set them up\n  ctl    send a request\n\nFooter text\n",
         ".B devhost run\n.B devhost check\n.SS run\n.SS check\nctl\n",
         true,
         {"ctl"}},
        {"a command's own command in bold, without a subsection",
         "SUBCOMMANDS:\n  status  x\n",
         ".B devhost ctl\n.I SOCKET\n.B status\n",
         false,
         {}},
        {"a command named inline in bold",
         "SUBCOMMANDS:\n  trace  x\n",
         "so does \\fBctl trace\\fR 12 on\n.SS trace\n",
         true,
         {}},
        {"a command in bold but with no subsection",
         "Subcommands:\n  check  x\n",
         ".B devhost check\n",
         true,
         {".SS check"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(missing_from_man(help_names(c.help), c.roff, c.top_level), c.missing) << c.what;
    }
}

class ManPage : public ::testing::Test {
protected:
    std::string help(const std::string& program, std::vector<std::string> args) {
        args.push_back("--help");
        std::vector<std::string> argv = target_command(program);
        argv.insert(argv.end(), args.begin(), args.end());
        ChildProcess p(argv, (work.path() / "out.txt").string(),
                       (work.path() / "err.txt").string());
        EXPECT_EQ(p.wait(), 0) << shown(program, args) << ": " << p.err();
        return p.out();
    }

    static std::string shown(const std::string& program, const std::vector<std::string>& args) {
        std::string line = program.substr(program.find_last_of('/') + 1);
        for (const std::string& a : args) line += " " + a;
        return line;
    }

    static std::string page(const std::string& name) {
        const std::string roff = ChildProcess::read(std::string(YD_SOURCE_DIR) + "/man/" + name);
        EXPECT_FALSE(roff.empty()) << "man/" << name << " is missing or empty";
        return roff;
    }

    // The page against `program args --help`, and against the help of each
    // command that one lists, down to the last.
    void expect_covers(const std::string& page_name, const std::string& roff,
                       const std::string& program, const std::vector<std::string>& args) {
        const HelpNames names = help_names(help(program, args));
        // A help with no option in it means the reading of it broke, not
        // that the page is complete: every help offers --help itself.
        EXPECT_FALSE(names.options.empty()) << shown(program, args) << " named no option";
        const std::vector<std::string> missing = missing_from_man(names, roff, args.empty());
        std::string list;
        for (const std::string& m : missing) list += " " + m;
        EXPECT_TRUE(missing.empty())
            << "man/" << page_name << " lacks, of `" << shown(program, args) << " --help`:" << list;
        // Without its required positionals a command takes its command's
        // name for one, and prints its own help again.
        ASSERT_LT(args.size(), 8u) << shown(program, args) << ": commands nest too deep";
        for (const std::string& sub : names.subcommands) {
            std::vector<std::string> deeper = args;
            deeper.insert(deeper.end(), names.required_positionals, "x");
            deeper.push_back(sub);
            expect_covers(page_name, roff, program, deeper);
        }
    }

    TempWorkDir work;
};

TEST_F(ManPage, DevhostsPageHasEveryOptionAndCommandOfItsHelp) {
    expect_covers("devhost.1", page("devhost.1"), DEVHOST_PATH, {});
}

TEST_F(ManPage, SimulatorsPageHasEveryOptionOfItsHelp) {
    expect_covers("yd2010-sim.1", page("yd2010-sim.1"), YD2010_SIM_PATH, {});
}

}  // namespace
