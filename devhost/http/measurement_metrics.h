// What a snapshot's member is as a Prometheus sample and as a value with its
// unit on the page. Plug-ins name their measurements in their own words
// (the YD2010's are Chinese: "A相电压"); devhost reads them by their parts,
// a phase or line prefix and a quantity word, so that any meter that names
// its values the same way is understood without its header. A name it does
// not know keeps its own name, as a label of one generic gauge.
//
// Each metric holds one kind of value only: the phases' values share one
// (by a label), while a total or an average of the phases has a metric of
// its own, so that sum() and avg() over a metric's series never count a
// phase twice. The energy registers grow until the meter is reset: they are
// counters, for rate() and increase().
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace devhost {

struct MeasurementMetric {
    std::string metric;                                       // "devhost_meter_voltage_volts"
    std::vector<std::pair<std::string, std::string>> labels;  // {"phase", "a"}
    double to_base = 1;  // the plug-in's unit to the metric's: kW to W is 1000
    std::string unit;    // the plug-in's own unit, as shown: "V", "kW", "" for none
    std::string group;   // where the page shows it: "A", "B", "C", "AB", "total", ...
    std::string help;
    bool counter = false;  // a register that grows: "..._total", TYPE counter
};

MeasurementMetric measurement_metric(const std::string& name);

// `text` as a Prometheus metric name part: [a-zA-Z0-9_], nothing else.
std::string metric_name_part(const std::string& text);

}  // namespace devhost
