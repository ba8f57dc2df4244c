/*
 * Rebuilds the register image for each poll cycle from the profile's readings, passing over held
 * registers. The scenario acts first, so that what it holds or releases already counts when the
 * image is filled. Only the constructor fills strictly.
 */
#include "sim/meter.h"

#include "sim/scenario.h"

namespace yd2010sim {

Meter::Meter(const ProfileSettings& profile, const Scenario* scenario)
    : profile_(profile), scenario_(scenario) {
    if (scenario_) scenario_->apply(0, *this);
    fill_from_profile(0.0, true);
}

void Meter::begin_cycle(long cycle, double elapsed_seconds) {
    if (scenario_) scenario_->apply(cycle, *this);
    fill_from_profile(elapsed_seconds, false);
}

void Meter::fill_from_profile(double elapsed_seconds, bool strict) {
    // Registers that the profile has no reading for (3, 11, 19, 32, 783,
    // 785 to 787) read 0 unless held.
    for (int reg = 0; reg < kImageSize; ++reg)
        if (!held_[reg]) image_[reg] = 0;
    // Call next once per fill, as it also advances the energy counters. Readings are encoded even
    // where their registers are held.
    for (const Reading& r : profile_.next(elapsed_seconds)) {
        Encoded e;
        try {
            e = encode(r.name, r.value, !strict);
        } catch (const ValueError& err) {
            throw ValueError(r.name + ": " + err.what());
        }
        for (int k = 0; k < e.count; ++k)
            if (!held_[e.reg + k]) image_[e.reg + k] = e.words[k];
    }
}

void Meter::hold(int reg, std::uint16_t word) {
    held_[reg] = true;
    image_[reg] = word;
}

void Meter::hold(const Encoded& e) {
    for (int k = 0; k < e.count; ++k) hold(e.reg + k, e.words[k]);
}

// The old word stays in the image until the next fill.
void Meter::release(int reg) { held_[reg] = false; }

// Marks only; the written words must be in the image already.
void Meter::hold_written(int first, int count) {
    for (int r = first; r < first + count; ++r) held_[r] = true;
}

}  // namespace yd2010sim
