/*
 * Holds the words read from one address against a probe's checks in order, and stops at the first
 * that fails. Until then the text gathers each value seen; a failure replaces it with the reason.
 */
#include "devhost/serve/scan_probe.h"

#include <cstdio>

namespace devhost {

namespace {

std::string number(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%.6g", v);
    return text;
}

}  // namespace

ScanVerdict judge_scan(const ScanProbe& probe, const std::map<int, std::uint16_t>& words) {
    ScanVerdict v;
    for (const ScanCheck& c : probe.checks) {
        const auto word = words.find(c.reg);
        if (word == words.end()) {
            v.text = c.name + " (register " + std::to_string(c.reg) + ") was not read";
            return v;
        }
        const double value = word->second * c.factor;
        // Written as a negation so that a NaN counts as out of range.
        if (!(value >= c.low && value <= c.high)) {
            v.text = c.name + " (register " + std::to_string(c.reg) + ") is " + number(value) +
                     ", expected " + number(c.low) + " to " + number(c.high);
            return v;
        }
        v.text += (v.text.empty() ? "" : ", ") + c.name + " " + number(value);
    }
    // Reached with an empty text when the probe has no checks.
    v.plausible = true;
    return v;
}

}  // namespace devhost
