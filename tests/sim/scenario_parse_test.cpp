// A scenario file with a mistake must not run: the message names the file,
// the member and what was expected, so that its author can fix it at once.
#include <gtest/gtest.h>

#include "sim/meter.h"
#include "sim/scenario.h"

namespace {

using yd2010sim::Scenario;

// A scenario text and a fragment of the message it must cause. The fragment may stop early, so a
// row pins only the part that matters to it.
struct Bad {
    const char* text;
    const char* message;  // after "steps.json: "
};

TEST(SimScenarioParse, MistakesAreNamedWithTheirMember) {
    // The rows go from the whole file inwards to single members. A key under "set" may be a
    // measurement name or a register number: "5" is in the map and fails only by its value, while
    // "41" is one past the first block. The last row repeats a key within one object, which has to
    // be refused as invalid JSON instead of letting the second value win.
    const Bad kCases[] = {
        {R"({"steps": [)", "not valid JSON"},
        {R"([1, 2])", "top level: expected an object with \"steps\", got an array"},
        {R"({"steps": [], "step": []})", "top level: unknown member \"step\" (expected steps)"},
        {R"({"steps": {}})", "steps: expected an array of steps, got an object"},
        {R"({"steps": [{"set": {}}]})", "steps[0]: \"cycle\" is missing"},
        {R"({"steps": [{"cycle": -1}]})",
         "steps[0].cycle: expected a poll cycle number (0 or more)"},
        {R"({"steps": [{"cycle": 1.5}]})", "steps[0].cycle: expected a poll cycle number"},
        {R"({"steps": [{"cycle": 3, "until": 2}]})",
         "steps[0].until: expected a cycle not before \"cycle\""},
        {R"({"steps": [{"cycle": 1, "sett": {}}]})",
         "steps[0]: unknown member \"sett\" (expected cycle, until, set"},
        {R"({"steps": [{"cycle": 1}, {"cycle": 2, "set": {"A相电压": "high"}}]})",
         "steps[1].set.A相电压: expected a number, got a string"},
        {R"({"steps": [{"cycle": 1, "set": {"A相电压": 700}}]})",
         "steps[0].set.A相电压: 700 is outside 0 to 655.35 V"},
        {R"({"steps": [{"cycle": 1, "set": {"A电压": 1}}]})",
         "steps[0].set.A电压: expected a measurement name as the driver publishes it"},
        {R"({"steps": [{"cycle": 1, "set": {"41": 1}}]})",
         "steps[0].set.41: register 41 is not in the meter's map"},
        {R"({"steps": [{"cycle": 1, "set": {"5": 70000}}]})",
         "steps[0].set.5: 70000 is not a register word"},
        {R"({"steps": [{"cycle": 1, "set": {"5": 1.5}}]})",
         "steps[0].set.5: 1.5 is not a register word"},
        {R"({"steps": [{"cycle": 1, "ramp": {"A相电压": [230, 250]}}]})",
         "steps[0].ramp: a ramp needs \"until\""},
        {R"({"steps": [{"cycle": 1, "until": 3, "ramp": {"A相电压": [230]}}]})",
         "steps[0].ramp.A相电压: expected [from, to]"},
        {R"({"steps": [{"cycle": 1, "until": 3, "ramp": {"A相电压": [230, 700]}}]})",
         "steps[0].ramp.A相电压[1]: 700 is outside"},
        {R"({"steps": [{"cycle": 1, "release": "A相电压"}]})",
         "steps[0].release: expected an array"},
        {R"({"steps": [{"cycle": 1, "fault": "slow"}]})",
         "steps[0].fault: fault \"slow\": expected timeout, crc"},
        {R"({"steps": [{"cycle": 1, "fault": ["crc", 5]}]})",
         "steps[0].fault[1]: expected a fault word"},
        {R"({"steps": [{"cycle": 1, "fault": "exception:99"}]})",
         "the exception code must be 1 to 11"},
        {R"({"steps": [{"cycle": 1, "address": 782}]})",
         "steps[0].address: only has a meaning with \"fault\""},
        {R"({"steps": [{"cycle": 1, "fault": "timeout", "address": 500}]})",
         "steps[0].address: expected the first register of a request"},
        {R"({"steps": [{"cycle": 1, "cycle": 2}]})", "not valid JSON"},
    };
    for (const Bad& c : kCases) {
        try {
            // The text is passed in directly, so "steps.json" serves here as the name the messages
            // have to begin with.
            Scenario::parse(c.text, "steps.json");
            // Reached only when parse() returned, that is, when the mistake went unnoticed.
            ADD_FAILURE() << "accepted: " << c.text;
        } catch (const yd2010sim::ScenarioError& e) {
            const std::string msg = e.what();
            // Searching backwards from position 0 can match only at the very start, so this tests
            // the prefix and not merely that the name occurs somewhere.
            EXPECT_EQ(msg.rfind("steps.json: ", 0), 0u) << msg;
            EXPECT_NE(msg.find(c.message), std::string::npos)
                << "expected \"" << c.message << "\" in: " << msg;
        }
    }
}

// A released energy gives both of its registers back to the profile, and
// the profile's readings replace a held value only after the release.
TEST(SimScenarioParse, ReleaseGivesEveryRegisterOfAQuantityBack) {
    // The energy is chosen to tell the two registers apart: at 0.02 kWh a step, 1310.72 is 65536
    // steps, one more than a single word holds, so the low word is 0 and the high word 1.
    const Scenario s = Scenario::parse(R"({"steps": [
        {"cycle": 1, "set": {"正向有功电能": 1310.72}},
        {"cycle": 2, "release": ["正向有功电能"]}
    ]})",
                                       "steps.json");
    yd2010sim::ProfileSettings p;
    // With noise on, the profile's readings could differ between cycles for reasons that have
    // nothing to do with the release.
    p.noise = false;
    // The meter is given the scenario's address. s is declared first and therefore outlives it.
    yd2010sim::Meter meter(p, &s);
    // The profile's own words before any step applies, copied out because later cycles change the
    // image.
    const std::uint16_t low = meter.image()[33], high = meter.image()[34];
    // Both cycles pass 0 as the second argument. The final comparison needs the profile's energy
    // to stand where it stood when low and high were taken.
    meter.begin_cycle(1, 0);
    EXPECT_EQ(meter.image()[33], 0);
    EXPECT_EQ(meter.image()[34], 1);
    meter.begin_cycle(2, 0);
    // The release names the quantity once, and both words must return. If only register 33 were
    // given back, 34 would keep the 1 set in cycle 1.
    EXPECT_EQ(meter.image()[33], low);
    EXPECT_EQ(meter.image()[34], high);
}

}  // namespace
