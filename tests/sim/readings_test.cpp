// The simulator's nominal readings, polled as the driver polls them and
// converted by the driver's own conversion, must describe a physically
// consistent three-phase load.
#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include "tests/support/sim_fixture.h"

namespace simtest {
namespace {

using Clock = std::chrono::steady_clock;

class NominalReadings : public SimOnEachLine {};

TEST_P(NominalReadings, AgreeWithEachOtherAfterTheDriversConversion) {
    start({"--seed", "7"});
    std::set<double> voltages_seen;
    for (int cycle = 1; cycle <= 3; ++cycle) {
        SCOPED_TRACE("cycle " + std::to_string(cycle));
        const auto record = poll_record(*master);
        ASSERT_TRUE(record) << modbus_strerror(errno);
        const Json::Value s = snapshot(*record);
        double sum_p = 0, sum_q = 0, sum_u = 0, sum_i = 0;
        double u[3];
        for (int k = 0; k < 3; ++k) {
            const std::string ph = std::string(1, "ABC"[k]) + "相";
            u[k] = s[ph + "电压"].asDouble();
            const double i = s[ph + "电流"].asDouble();
            const double pf = s[ph + "功率因数"].asDouble();
            const double p = s[ph + "有功功率"].asDouble();
            const double q = s[ph + "无功功率"].asDouble();
            const double sa = s[ph + "视在功率"].asDouble();
            SCOPED_TRACE(ph);
            voltages_seen.insert(u[k]);
            EXPECT_GE(u[k], 220.0);
            EXPECT_LE(u[k], 240.0);
            EXPECT_GT(i, 4.0);
            EXPECT_LT(i, 6.0);
            EXPECT_GE(pf, 0.9);  // the default load draws at 0.95, lagging
            EXPECT_LE(pf, 1.0);
            // Within the registers' rounding: ±0.004 kW, ±0.002 kVA.
            EXPECT_NEAR(p, u[k] * i * pf / 1000.0, 0.005);
            EXPECT_NEAR(sa, u[k] * i / 1000.0, 0.003);
            EXPECT_GT(q, 0.0);
            EXPECT_NEAR(q, std::sqrt(sa * sa - p * p), 0.03);
            sum_p += p;
            sum_q += q;
            sum_u += u[k];
            sum_i += i;
        }
        // Phasors 120 degrees apart.
        EXPECT_NEAR(s["AB线电压"].asDouble(), std::sqrt(u[0] * u[0] + u[1] * u[1] + u[0] * u[1]),
                    0.02);
        EXPECT_NEAR(s["BC线电压"].asDouble(), std::sqrt(u[1] * u[1] + u[2] * u[2] + u[1] * u[2]),
                    0.02);
        EXPECT_NEAR(s["CA线电压"].asDouble(), std::sqrt(u[2] * u[2] + u[0] * u[0] + u[2] * u[0]),
                    0.02);
        EXPECT_NEAR(s["三相平均相电压"].asDouble(), sum_u / 3, 0.01);
        EXPECT_NEAR(s["三相平均相电流"].asDouble(), sum_i / 3, 0.002);
        EXPECT_LT(s["零序电流"].asDouble(), 1.0);  // nearly balanced
        EXPECT_NEAR(s["频率"].asDouble(), 50.0, 0.1);
        const double tp = s["总有功功率"].asDouble(), tq = s["总无功功率"].asDouble();
        const double ts = s["总视在功率"].asDouble();
        EXPECT_NEAR(tp, sum_p, 0.013);
        EXPECT_NEAR(tq, sum_q, 0.013);
        // Each published total carries its own rounding (±0.004 kW and kvar,
        // ±0.002 kVA), which the quotient and the hypotenuse pass on.
        EXPECT_NEAR(ts, std::hypot(tp, tq), 0.008);
        EXPECT_NEAR(s["总功率因数"].asDouble(), tp / ts, 0.002);
        EXPECT_GT(s["正向有功电能"].asDouble(), 0.0);
        EXPECT_EQ(s["PT"].asDouble(), 1.0);
        EXPECT_EQ(s["CT"].asDouble(), 1.0);
    }
    EXPECT_GT(voltages_seen.size(), 3u) << "the voltages should move a little from cycle to cycle";
}

INSTANTIATE_TEST_SUITE_P(Lines, NominalReadings, ::testing::Values(Line::Rtu, Line::Tcp),
                         line_name);

struct EnergyCase {
    const char* name;
    std::vector<std::string> args;
    const char* counting_active;
    const char* counting_reactive;
    const char* still_active;
    const char* still_reactive;
};

class EnergyCounters : public SimTest, public ::testing::WithParamInterface<EnergyCase> {};

// At 36000 simulated seconds per real second, a few hundred milliseconds
// move the counters by many of their 0.02 kWh steps.
TEST_P(EnergyCounters, CountWithThePowerThatFlowed) {
    const EnergyCase& c = GetParam();
    std::vector<std::string> args = {"--no-noise", "--time-scale", "36000"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    start(Line::Tcp, args);
    const auto t0 = Clock::now();
    const auto first = poll_record(*master);
    const auto t1 = Clock::now();
    ASSERT_TRUE(first);
    std::this_thread::sleep_for(300ms);
    const auto t2 = Clock::now();
    const auto second = poll_record(*master);
    const auto t3 = Clock::now();
    ASSERT_TRUE(second);
    const Json::Value a = snapshot(*first), b = snapshot(*second);

    auto hours = [](Clock::duration d) {
        return std::chrono::duration<double>(d).count() * 36000.0 / 3600.0;
    };
    const double p = std::fabs(a["总有功功率"].asDouble());
    const double q = std::fabs(a["总无功功率"].asDouble());
    const double grown_p = b[c.counting_active].asDouble() - a[c.counting_active].asDouble();
    const double grown_q = b[c.counting_reactive].asDouble() - a[c.counting_reactive].asDouble();
    // The simulator's interval lies between what the master saw from the
    // end of one read to the start of the next and from start to end.
    EXPECT_GE(grown_p, p * hours(t2 - t1) - 0.03);
    EXPECT_LE(grown_p, p * hours(t3 - t0) + 0.03);
    EXPECT_GE(grown_q, q * hours(t2 - t1) - 0.03);
    EXPECT_LE(grown_q, q * hours(t3 - t0) + 0.03);
    EXPECT_EQ(b[c.still_active].asDouble(), a[c.still_active].asDouble());
    EXPECT_EQ(b[c.still_reactive].asDouble(), a[c.still_reactive].asDouble());
}

INSTANTIATE_TEST_SUITE_P(
    Loads, EnergyCounters,
    ::testing::Values(
        EnergyCase{
            "ImportLagging", {}, "正向有功电能", "正向无功电能", "反向有功电能", "反向无功电能"},
        EnergyCase{"ExportLeading",
                   {"--pf", "-0.8", "--leading"},
                   "反向有功电能",
                   "反向无功电能",
                   "正向有功电能",
                   "正向无功电能"}),
    [](const ::testing::TestParamInfo<EnergyCase>& i) { return std::string(i.param.name); });

TEST_F(SimTest, TransformerRatiosAndSlaveAddressAreSettable) {
    start(Line::Rtu, {"--pt", "100", "--ct", "40", "--slave", "7"}, 7);
    const auto record = poll_record(*master);
    ASSERT_TRUE(record) << modbus_strerror(errno);
    const Json::Value s = snapshot(*record);
    EXPECT_EQ(s["PT"].asDouble(), 100.0);
    EXPECT_EQ(s["CT"].asDouble(), 40.0);

    // Another slave's request goes unanswered and leaves the line usable.
    modbus_set_slave(master->ctx(), 1);
    master->set_timeout(300ms);
    EXPECT_FALSE(master->read(0, 1));
    EXPECT_EQ(errno, ETIMEDOUT);
    modbus_set_slave(master->ctx(), 7);
    EXPECT_TRUE(master->read(0, 41)) << modbus_strerror(errno);
}

}  // namespace
}  // namespace simtest
