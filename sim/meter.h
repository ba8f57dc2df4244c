// The simulated meter's register image from one poll cycle to the next: the
// nominal profile fills every register that nobody holds, while values set
// by a scenario or written by the master are held until released.
#pragma once

#include <array>
#include <cstdint>

#include "sim/nominal_profile.h"
#include "sim/register_map.h"
#include "sim/scaling.h"

namespace yd2010sim {

class Scenario;

class Meter {
public:
    // The image is filled at once, as poll cycle 0 (before the first read
    // of the measurement block). Throws ValueError when the profile's
    // readings do not fit their registers: the settings are wrong, not the
    // noise, which later cycles clamp at the register's range.
    Meter(const ProfileSettings& profile, const Scenario* scenario);

    // A read of register 0 opens poll cycle `cycle`: first the scenario's
    // steps of that cycle, then the profile's fresh readings.
    void begin_cycle(long cycle, double elapsed_seconds);

    RegisterImage& image() { return image_; }
    const RegisterImage& image() const { return image_; }

    // Held words: the profile leaves them alone until they are released.
    void hold(int reg, std::uint16_t word);
    void hold(const Encoded& e);
    void release(int reg);
    // The master wrote these registers; what it wrote stays.
    void hold_written(int first, int count);

private:
    void fill_from_profile(double elapsed_seconds, bool strict);

    NominalProfile profile_;
    const Scenario* scenario_;
    RegisterImage image_{};
    std::array<bool, kImageSize> held_{};
};

}  // namespace yd2010sim
