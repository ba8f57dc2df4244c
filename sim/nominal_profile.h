// What a healthy three-phase load looks like to the meter: three phases near
// the nominal voltage with a little noise, currents and power factors from
// which the powers follow (P = U·I·pf, S = U·I, Q = ±sqrt(S²−P²)), the
// mains frequency, and energy counters that count with the power.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace yd2010sim {

struct ProfileSettings {
    double voltage = 230.0;      // phase voltage, V
    double current = 5.0;        // phase current, A
    double power_factor = 0.95;  // signed: a negative one exports active power
    bool leading = false;        // capacitive load: reactive power negative
    double frequency = 50.0;     // Hz
    int pt = 1;
    int ct = 1;
    bool noise = true;
    std::uint32_t seed = 1;
    // Simulated seconds per real second, so that a test can see the energy
    // counters move without waiting for hours.
    double time_scale = 1.0;
};

// A reading under the name the driver publishes it by, in engineering units
// (V, A, kW, kvar, kVA, Hz, kWh, kvarh).
struct Reading {
    std::string name;
    double value;
};

class NominalProfile {
public:
    explicit NominalProfile(const ProfileSettings& settings);

    // The meter's readings now, `elapsed_seconds` of real time after the
    // previous call: the energy counters have grown by the power that
    // flowed in between.
    std::vector<Reading> next(double elapsed_seconds);

private:
    double jitter(double amplitude);

    ProfileSettings settings_;
    std::mt19937 rng_;
    double total_p_ = 0.0;  // kW of the previous reading
    double total_q_ = 0.0;  // kvar of the previous reading
    // kWh / kvarh: forward and reverse active, forward and reverse reactive.
    double energy_[4] = {12345.6, 0.0, 2345.6, 0.0};
};

}  // namespace yd2010sim
