// Debian's mbpoll, a master that is not ours, reads what the simulator
// serves: the simulator is usable with ordinary Modbus tools on the bench.
#include <gtest/gtest.h>

#include <regex>
#include <sstream>

#include "tests/support/sim_fixture.h"

namespace simtest {
namespace {

// mbpoll prints "[REF]: \tVALUE" per register, REF counting from 1.
std::map<int, int> registers_in(const std::string& out) {
    std::map<int, int> regs;
    const std::regex line(R"(^\[(\d+)\]:\s+(\d+))");
    std::istringstream in(out);
    std::string l;
    std::smatch m;
    while (std::getline(in, l))
        if (std::regex_search(l, m, line)) regs[std::stoi(m[1]) - 1] = std::stoi(m[2]);
    return regs;
}

class Mbpoll : public SimOnEachLine {};

TEST_P(Mbpoll, ReadsBothBlocksAsOurMasterDoes) {
    const std::string mbpoll = find_on_path("mbpoll");
    if (mbpoll.empty()) GTEST_SKIP() << "mbpoll is not installed";
    // Frozen readings, so that two masters reading one after the other see
    // the same words.
    start({"--no-noise", "--time-scale", "0", "--pt", "100"});
    const auto ours = poll_record(*master);
    ASSERT_TRUE(ours) << modbus_strerror(errno);

    auto run = [&](int first, int count) {
        std::vector<std::string> argv = {
            mbpoll, "-a", "1", "-r", std::to_string(first + 1), "-c", std::to_string(count),
            "-1",   "-o", "2"};
        if (GetParam() == Line::Rtu) {
            for (const char* a : {"-m", "rtu", "-b", "9600", "-P", "none"}) argv.push_back(a);
            argv.push_back(sim->pty());
        } else {
            for (const char* a : {"-m", "tcp", "-p"}) argv.push_back(a);
            argv.push_back(std::to_string(sim->port()));
            argv.push_back("127.0.0.1");
        }
        const Output o = run_program(argv, 10s);
        EXPECT_TRUE(o.exited);
        EXPECT_EQ(o.code, 0) << o.out;
        return registers_in(o.out);
    };
    // The master closes the line first: mbpoll opens it for itself.
    master.reset();

    const auto measure = run(0, 41);
    ASSERT_EQ(measure.size(), 41u);
    for (int r = 0; r < 41; ++r)
        EXPECT_EQ(measure.at(r), ours->measure_regs[r]) << "register " << r;
    EXPECT_EQ(measure.at(27), 46811) << "50 Hz";
    const auto ratio = run(782, 6);
    ASSERT_EQ(ratio.size(), 6u);
    for (int k = 0; k < 6; ++k)
        EXPECT_EQ(ratio.at(782 + k), ours->ratio_regs[k]) << "register " << 782 + k;
    EXPECT_EQ(ratio.at(782), 100);
}

INSTANTIATE_TEST_SUITE_P(Lines, Mbpoll, ::testing::Values(Line::Rtu, Line::Tcp), line_name);

}  // namespace
}  // namespace simtest
