// Whether the registers an address gave are those of a device type's meter,
// by the ranges its profile puts on a few of them.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "devhost/profile/device_profile.h"

namespace devhost {

struct ScanVerdict {
    bool plausible = false;
    // What was seen, "phase A voltage 230.1, frequency 50.01"; when the
    // verdict is no, the first value out of its range and the range.
    std::string text;
};

// `words`: register to word, for every register the probe's reads gave.
ScanVerdict judge_scan(const ScanProbe& probe, const std::map<int, std::uint16_t>& words);

}  // namespace devhost
