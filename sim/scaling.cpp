/*
 * Turns a quantity's name and engineering value into the register words that carry it. encode
 * looks the name up, takes the scale from the table entry's kind of reading, and has scaled round
 * the product and check it against the word's range before it is narrowed. PT and CT are settled
 * before the table is consulted and go in unscaled. raw_word bypasses names and scales for values
 * that are already words.
 */
#include "sim/scaling.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <sstream>

#include "publish/measurement_conversion.h"
#include "sim/register_map.h"

namespace yd2010sim {

namespace {

const yd2010::Measurement* find(const std::string& name) {
    for (const yd2010::Measurement& m : yd2010::kMeasurements)
        if (name == m.name) return &m;
    return nullptr;
}

[[noreturn]] void out_of_range(const std::string& name, double value, double lo, double hi) {
    std::ostringstream msg;
    msg << value << " is outside " << lo << " to " << hi;
    // unit_of gives an empty string for a name without a unit, so its first character tells
    // whether there is one.
    if (*unit_of(name)) msg << ' ' << unit_of(name);
    throw ValueError(msg.str());
}

// Rounds value*scale to the nearest integer in [lo, hi], or reports the
// range in engineering units.
long long scaled(const std::string& name, double value, double scale, long long lo, long long hi,
                 bool saturate) {
    // NaN must be caught first: both range comparisons below are false for it, and the cast to an
    // integer would be undefined.
    if (std::isnan(value)) throw ValueError("not a number");
    double x = std::round(value * scale);
    if (saturate) x = std::clamp(x, static_cast<double>(lo), static_cast<double>(hi));
    // The rounded count is what is checked: with a scale of 10, 6553.54 becomes 65535 and still
    // fits 0 to 65535.
    if (x < static_cast<double>(lo) || x > static_cast<double>(hi))
        out_of_range(name, value, static_cast<double>(lo) / scale, static_cast<double>(hi) / scale);
    return static_cast<long long>(x);
}

}  // namespace

int register_of(const std::string& name) {
    if (name == "PT") return kPtRegister;
    if (name == "CT") return kCtRegister;
    const yd2010::Measurement* m = find(name);
    return m ? m->reg : -1;
}

Encoded encode(const std::string& name, double value, bool saturate) {
    Encoded e;
    e.reg = register_of(name);
    if (e.reg < 0) throw ValueError("\"" + name + "\" is not a measurement the driver publishes");
    e.count = 1;
    if (name == "PT" || name == "CT") {
        e.words[0] = static_cast<std::uint16_t>(scaled(name, value, 1.0, 0, 65535, saturate));
        return e;
    }
    // The lookup succeeds here, as register_of has already searched the same table.
    const yd2010::Measurement& m = *find(name);
    switch (m.reading) {
        case yd2010::Reading::FloatQuotient:
            e.words[0] =
                static_cast<std::uint16_t>(scaled(name, value, m.divisor, 0, 65535, saturate));
            break;
        case yd2010::Reading::SignedQuotient:
            // A negative count is stored as two's complement: -5.0 with a divisor of 10 is -50,
            // hence the word 65486.
            e.words[0] = static_cast<std::uint16_t>(
                static_cast<std::int16_t>(scaled(name, value, m.divisor, -32768, 32767, saturate)));
            break;
        case yd2010::Reading::Frequency:
            e.words[0] = static_cast<std::uint16_t>(
                scaled(name, value, 1.0 / yd2010::kFrequencyFactor, 0, 65535, saturate));
            break;
        case yd2010::Reading::Energy: {
            const auto count = static_cast<std::uint32_t>(
                scaled(name, value, m.divisor, 0, 0xFFFFFFFFLL, saturate));
            e.count = 2;
            // For example, 70000 counts split into words[0] = 4464 and words[1] = 1.
            e.words[0] = static_cast<std::uint16_t>(count & 0xFFFFu);
            e.words[1] = static_cast<std::uint16_t>(count >> 16);
            break;
        }
    }
    return e;
}

std::uint16_t raw_word(double value) {
    // Written as a negated test so that NaN, which fails both comparisons, is refused too.
    if (!(value >= -32768 && value <= 65535) || value != std::floor(value)) {
        std::ostringstream msg;
        msg << value << " is not a register word (an integer from -32768 to 65535)";
        throw ValueError(msg.str());
    }
    return static_cast<std::uint16_t>(static_cast<std::int32_t>(value) & 0xFFFF);
}

const char* unit_of(const std::string& name) {
    struct Unit {
        const char* part;
        const char* unit;
    };
    // Order matters: "功率因数" before the power kinds it does not belong to.
    static const Unit kUnits[] = {
        {"功率因数", ""},   {"电压", "V"},        {"电流", "A"},
        {"有功功率", "kW"}, {"无功功率", "kvar"}, {"视在功率", "kVA"},
        {"频率", "Hz"},     {"有功电能", "kWh"},  {"无功电能", "kvarh"},
    };
    // Part of the name is enough: A相电压 contains 电压 and gives V.
    for (const Unit& u : kUnits)
        if (name.find(u.part) != std::string::npos) return u.unit;
    return "";
}

}  // namespace yd2010sim
