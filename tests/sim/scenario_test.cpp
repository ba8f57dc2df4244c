// A scenario file sets registers per poll cycle, exactly, so that the
// driver's alarms can be walked through their thresholds deterministically.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstring>
#include <fstream>

#include "tests/support/sim_fixture.h"

namespace simtest {
namespace {

// A scenario in a file of its own, removed with the test.
class ScenarioFile {
public:
    explicit ScenarioFile(const std::string& text) {
        char name[] = "/tmp/yd2010-sim-scenario-XXXXXX";
        const int fd = mkstemp(name);
        path_ = name;
        std::ofstream(path_) << text;
        close(fd);
    }
    ~ScenarioFile() { unlink(path_.c_str()); }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

class ScenarioTest : public SimTest {};

TEST_F(ScenarioTest, SetsRampsAndReleasesRegistersCycleByCycle) {
    ScenarioFile file(R"({"steps": [
        {"cycle": 1, "set": {"A相电压": 231.45, "3": 777, "频率": 49.5, "A相有功功率": -1.6,
                             "正向有功电能": 1310.72, "PT": 100, "786": -2}},
        {"cycle": 2, "set": {"A相电压": 251.5}},
        {"cycle": 3, "until": 5, "ramp": {"A相电压": [240, 250], "785": [0, 9]}},
        {"cycle": 7, "release": ["A相电压", "3"]}
    ]})");
    start(Line::Tcp, {"--scenario", file.path(), "--seed", "3"});

    struct Expect {
        int cycle;
        int volts_word;  // register 0, -1 when the profile owns it again
        int reg785;
    };
    const Expect kCycles[] = {{1, 23145, 0}, {2, 25150, 0}, {3, 24000, 0}, {4, 24500, 5},
                              {5, 25000, 9}, {6, 25000, 9}, {7, -1, 9}};
    for (const Expect& e : kCycles) {
        SCOPED_TRACE("cycle " + std::to_string(e.cycle));
        const auto r = poll_record(*master);
        ASSERT_TRUE(r) << modbus_strerror(errno);
        const Json::Value s = snapshot(*r);
        if (e.volts_word >= 0) {
            EXPECT_EQ(r->measure_regs[0], e.volts_word);
            EXPECT_EQ(s["A相电压"].asDouble(),
                      static_cast<double>(static_cast<float>(e.volts_word) / 100.0f));
            EXPECT_EQ(r->measure_regs[3], 777);
        } else {
            EXPECT_GE(s["A相电压"].asDouble(), 220.0);
            EXPECT_LE(s["A相电压"].asDouble(), 240.0);
            EXPECT_NE(r->measure_regs[3], 777);
        }
        EXPECT_EQ(r->ratio_regs[3], e.reg785);
        // Held from cycle 1 on, whatever the profile does.
        EXPECT_EQ(r->measure_regs[4], 65336);
        EXPECT_EQ(s["A相有功功率"].asDouble(), -1.6);
        EXPECT_EQ(r->measure_regs[33], 0);
        EXPECT_EQ(r->measure_regs[34], 1);
        EXPECT_EQ(s["正向有功电能"].asDouble(), 1310.72);
        EXPECT_NEAR(s["频率"].asDouble(), 49.5, yd2010::kFrequencyFactor / 2);
        EXPECT_EQ(s["PT"].asDouble(), 100.0);
        EXPECT_EQ(r->ratio_regs[4], 65534);
    }
}

// Faults by cycle and by request: the second read of a cycle can fail on
// its own, as it does when a line drops out mid-cycle.
TEST_F(ScenarioTest, FaultsActOnTheirCyclesAndRequests) {
    ScenarioFile file(R"({"steps": [
        {"cycle": 2, "fault": "timeout"},
        {"cycle": 3, "until": 4, "fault": "exception:6"},
        {"cycle": 5, "fault": ["crc", "delay:150"]},
        {"cycle": 6, "fault": "timeout", "address": 782}
    ]})");
    start(Line::Rtu, {"--scenario", file.path()});
    master->set_timeout(400ms);

    enum Answer { Ok, Timeout, Busy, BadCrc };
    struct Expect {
        Answer first;   // the read from register 0
        Answer second;  // the read from register 782
    };
    // A fault without "address" hits every request of its cycles.
    const Expect kCycles[] = {{Ok, Ok},         {Timeout, Timeout}, {Busy, Busy}, {Busy, Busy},
                              {BadCrc, BadCrc}, {Ok, Timeout},      {Ok, Ok}};
    auto seen = [](const std::optional<std::vector<std::uint16_t>>& r) {
        if (r) return Ok;
        if (errno == ETIMEDOUT) return Timeout;
        if (errno == EMBXSBUSY) return Busy;
        if (errno == EMBBADCRC) return BadCrc;
        ADD_FAILURE() << "unexpected error " << modbus_strerror(errno);
        return Ok;
    };
    int cycle = 0;
    for (const Expect& e : kCycles) {
        SCOPED_TRACE("cycle " + std::to_string(++cycle));
        const auto t0 = std::chrono::steady_clock::now();
        EXPECT_EQ(seen(master->read(0, 41)), e.first);
        if (cycle == 5) {
            EXPECT_GE(std::chrono::steady_clock::now() - t0, 150ms);
        }
        EXPECT_EQ(seen(master->read(782, 6)), e.second);
    }
}

}  // namespace
}  // namespace simtest
