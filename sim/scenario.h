// A scenario file: what the meter reads, and how it misbehaves, poll cycle
// by poll cycle, so that a test can walk the driver's alarms through their
// thresholds and hysteresis without relying on timing. The format is
// described in sim/README.md.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

#include "sim/faults.h"
#include "sim/scaling.h"

namespace yd2010sim {

class Meter;

// The message names the file, the member (e.g. steps[2].set.A相电压) and
// what was expected there.
struct ScenarioError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

class Scenario {
public:
    static Scenario load(const std::string& path);
    // `origin` names the text in messages (the file's path).
    static Scenario parse(const std::string& text, const std::string& origin);

    // The values of the steps that act on `cycle`, in file order.
    void apply(long cycle, Meter& meter) const;

    const std::vector<FaultRule>& fault_rules() const { return faults_; }

private:
    // A register given by number carries raw words; a name carries values
    // in the driver's engineering units.
    struct Target {
        std::string name;  // empty for a register given by number
        int reg = 0;
        int count = 1;
    };
    struct Ramp {
        Target target;
        double from = 0;
        double to = 0;
    };
    struct Step {
        long first = 0;
        long last = 0;
        std::vector<Target> releases;
        std::vector<Encoded> sets;
        std::vector<Ramp> ramps;
    };

    static Encoded encoded(const Target& t, double value);
    struct Parser;

    std::vector<Step> steps_;
    std::vector<FaultRule> faults_;
};

}  // namespace yd2010sim
