// The simulator's encoding must be the exact inverse of the driver's
// conversion: a scenario that asks for 251.5 V must make the driver read
// the value nearest to 251.5 V that a register can carry, for every name.
#include <gtest/gtest.h>

#include <cstring>

#include "publish/measurement_conversion.h"
#include "sim/scaling.h"

namespace {

using yd2010sim::encode;

// Goes round the loop from the word: the driver's conversion turns it into a value, and encode()
// must return the very same word and register. The cases come from the driver's own table, so a
// measurement added there is tested without a change here.
TEST(SimScaling, EncodingInvertsTheDriversConversionForEveryMeasurement) {
    // 32767 and 32768 lie on either side of the sign change of a signed register, and 0 and 65535
    // are the ends of an unsigned one.
    const std::uint16_t kWords[] = {0, 1, 2, 99, 12345, 22012, 32767, 32768, 46811, 65335, 65535};
    for (const yd2010::Measurement& m : yd2010::kMeasurements) {
        for (std::uint16_t low : kWords) {
            for (std::uint16_t high : {std::uint16_t(0), std::uint16_t(1), std::uint16_t(65535)}) {
                // Only an energy spans two registers. For the others the high word has no place,
                // so they run once per low word.
                if (m.reading != yd2010::Reading::Energy && high != 0) continue;
                YD2010_Data_t r{};
                r.measure_regs[m.reg] = low;
                // The low word comes first and the high word in the register after it.
                if (m.reading == yd2010::Reading::Energy) r.measure_regs[m.reg + 1] = high;
                const double value = yd2010::measurement_value(r, m);
                const yd2010sim::Encoded e = encode(m.name, value);
                EXPECT_EQ(e.reg, m.reg) << m.name;
                EXPECT_EQ(e.words[0], low) << m.name << " = " << value;
                if (m.reading == yd2010::Reading::Energy) {
                    EXPECT_EQ(e.words[1], high) << m.name << " = " << value;
                }
            }
        }
    }
    EXPECT_EQ(encode("PT", 100).reg, 782);
    EXPECT_EQ(encode("PT", 100).words[0], 100);
    EXPECT_EQ(encode("CT", 40).reg, 784);
}

TEST(SimScaling, ValuesBetweenStepsGoToTheNearestWord) {
    EXPECT_EQ(encode("A相电压", 230.004).words[0], 23000);
    EXPECT_EQ(encode("A相电压", 230.006).words[0], 23001);
    // Signed power moves in steps of 0.008 kW, so -1.6 kW is -200 steps, stored in two's
    // complement as 65536 - 200 = 65336.
    EXPECT_EQ(encode("A相有功功率", -1.6).words[0], 65336);
    EXPECT_EQ(encode("频率", 50.0).words[0], 46811);
}

struct OutOfRange {
    const char* name;
    double value;
    const char* message;
};

// The limits follow from step and word: 65535 steps of 0.002 A end at 131.07 A, while signed kW
// run from -32768 to 32767 steps of 0.008, or -262.144 to 262.136. The message has to quote the
// limits along with the refused value.
TEST(SimScaling, RefusesWhatNoRegisterCarriesAndSaysWhatFits) {
    const OutOfRange kCases[] = {
        {"A相电压", 700, "700 is outside 0 to 655.35 V"},
        {"A相电压", -1, "-1 is outside 0 to 655.35 V"},
        {"A相电流", 200, "200 is outside 0 to 131.07 A"},
        {"A相有功功率", 300, "300 is outside -262.144 to 262.136 kW"},
        {"总视在功率", -200, "-200 is outside -131.072 to 131.068 kVA"},
        {"总功率因数", 4, "4 is outside -3.2768 to 3.2767"},
        {"正向有功电能", -0.5, "-0.5 is outside 0 to 8.58993e+07 kWh"},
        {"频率", 80, "80 is outside 0 to 69.9999 Hz"},
        {"PT", 70000, "70000 is outside 0 to 65535"},
        {"电压", 1, "\"电压\" is not a measurement the driver publishes"},
    };
    for (const OutOfRange& c : kCases) {
        try {
            encode(c.name, c.value);
            // Reached only if encode() returned. An exception of another type is not caught here
            // and fails the test through gtest.
            ADD_FAILURE() << c.name << " " << c.value << " was accepted";
        } catch (const yd2010sim::ValueError& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
    // At the ends of a range, saturation instead of a refusal (for noise).
    EXPECT_EQ(encode("A相电压", 700, true).words[0], 65535);
    // The value is clamped to -262.144 kW, or -32768 steps, whose bit pattern read as an unsigned
    // word is 32768.
    EXPECT_EQ(encode("A相有功功率", -300, true).words[0], 32768);
}

}  // namespace
