// The signs of the powers tell the driver's users which way energy flows:
// each quadrant of the load must come out with its own signs.
#include <gtest/gtest.h>

#include <map>

#include "sim/nominal_profile.h"

namespace {

// One load and the signs it must produce. p_sign follows the sign of pf and holds for active power
// and power factor alike; q_sign is 1 for a lagging load and -1 for a leading one, whatever pf is.
struct Quadrant {
    double pf;
    bool leading;
    int p_sign;
    int q_sign;
};

// Takes a single step of a new profile and indexes it by name, so that the test can use at() and
// fail on a name that is absent.
std::map<std::string, double> readings(const yd2010sim::ProfileSettings& s) {
    yd2010sim::NominalProfile p(s);
    std::map<std::string, double> out;
    for (const auto& r : p.next(0)) out[r.name] = r.value;
    return out;
}

// Zero gives 0, which matches neither expected sign, so a power that vanishes fails as well.
int sign(double v) { return v > 0 ? 1 : v < 0 ? -1 : 0; }

TEST(SimProfile, EachQuadrantHasItsSigns) {
    const Quadrant kQuadrants[] = {
        {0.9, false, 1, 1}, {0.9, true, 1, -1}, {-0.9, false, -1, 1}, {-0.9, true, -1, -1}};
    for (const Quadrant& q : kQuadrants) {
        yd2010sim::ProfileSettings s;
        s.power_factor = q.pf;
        s.leading = q.leading;
        const auto r = readings(s);
        SCOPED_TRACE("pf " + std::to_string(q.pf) + (q.leading ? " leading" : " lagging"));
        for (const char* ph : {"A相", "B相", "C相", "总"}) {
            const std::string n = ph;
            EXPECT_EQ(sign(r.at(n + "有功功率")), q.p_sign) << n;
            EXPECT_EQ(sign(r.at(n + "功率因数")), q.p_sign) << n;
            EXPECT_EQ(sign(r.at(n + "无功功率")), q.q_sign) << n;
            // Apparent power is a magnitude and stays positive even where active power is
            // negative.
            EXPECT_GT(r.at(n + "视在功率"), 0.0) << n;
        }
    }
}

TEST(SimProfile, AUnityLoadHasNoReactivePowerAndNoNoiseMeansNoChange) {
    yd2010sim::ProfileSettings s;
    s.power_factor = 1.0;
    s.noise = false;
    s.time_scale = 0;
    yd2010sim::NominalProfile p(s);
    const auto first = p.next(0);
    const auto second = p.next(10);
    // One index serves both steps, which relies on next() returning its readings in the same order
    // each time.
    for (std::size_t k = 0; k < first.size(); ++k) {
        EXPECT_EQ(first[k].value, second[k].value) << first[k].name;
        if (first[k].name == "A相无功功率") {
            // Compared exactly: a tiny remainder from a sine or square root would fail.
            EXPECT_EQ(first[k].value, 0.0);
        }
    }
}

}  // namespace
