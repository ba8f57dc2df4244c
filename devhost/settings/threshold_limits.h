// A device's threshold limits as the configuration gives them: the settings
// read them and the live host raises alarms with them, so they sit below both.
#pragma once

#include <optional>

namespace devhost {

// Where the host raises an alarm for CheckThreshold: a value outside [below, above].
struct ThresholdLimits {
    std::optional<double> above;
    std::optional<double> below;
};

}  // namespace devhost
