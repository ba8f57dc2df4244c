#include "devhost/http/measurement_metrics.h"

#include <array>

namespace devhost {

namespace {

bool ends_with(const std::string& s, const std::string& suffix) {
    return s.size() >= suffix.size() &&
           s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

struct Quantity {
    const char* word;    // the name's last part
    const char* metric;  // after "devhost_meter_"
    double to_base;
    const char* unit;
    const char* help;
};

// Longest words first: "有功电能" before a shorter word it ends with.
constexpr std::array<Quantity, 9> kQuantities = {{
    {"有功功率", "active_power_watts", 1000, "kW", "Active power"},
    {"无功功率", "reactive_power_volt_amperes_reactive", 1000, "kvar", "Reactive power"},
    {"视在功率", "apparent_power_volt_amperes", 1000, "kVA", "Apparent power"},
    {"功率因数", "power_factor_ratio", 1, "", "Power factor"},
    {"有功电能", "active_energy_joules", 3.6e6, "kWh", "Active energy"},
    {"无功电能", "reactive_energy_volt_ampere_reactive_seconds", 3.6e6, "kvarh", "Reactive energy"},
    {"电压", "voltage_volts", 1, "V", "Voltage"},
    {"电流", "current_amperes", 1, "A", "Current"},
    {"频率", "frequency_hertz", 1, "Hz", "Frequency"},
}};

struct Prefix {
    const char* word;
    const char* label;  // "phase" or "direction"
    const char* value;
    const char* group;
    const char* metric_part;  // put before the quantity's metric: a line voltage
};

constexpr std::array<Prefix, 12> kPrefixes = {{
    {"三相平均相", "phase", "average", "average", ""},
    {"A相", "phase", "a", "A", ""},
    {"B相", "phase", "b", "B", ""},
    {"C相", "phase", "c", "C", ""},
    {"AB线", "phase", "ab", "AB", "line_"},
    {"BC线", "phase", "bc", "BC", "line_"},
    {"CA线", "phase", "ca", "CA", "line_"},
    {"总", "phase", "total", "total", ""},
    {"正向", "direction", "forward", "energy", ""},
    {"反向", "direction", "reverse", "energy", ""},
    {"零序", "", "", "total", "zero_sequence_"},
    {"", "", "", "total", ""},
}};

}  // namespace

std::string metric_name_part(const std::string& text) {
    std::string out;
    for (const char c : text) {
        const bool word =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
        out += word ? c : '_';
    }
    return out;
}

MeasurementMetric measurement_metric(const std::string& name) {
    if (name == "PT" || name == "CT") {
        const bool pt = name == "PT";
        return {std::string("devhost_meter_") + (pt ? "voltage" : "current") + "_transformer_ratio",
                {},
                1,
                "",
                "ratio",
                pt ? "Voltage transformer ratio" : "Current transformer ratio"};
    }
    for (const Quantity& q : kQuantities) {
        if (!ends_with(name, q.word)) continue;
        const std::string head = name.substr(0, name.size() - std::string(q.word).size());
        for (const Prefix& p : kPrefixes) {
            if (head != p.word) continue;
            MeasurementMetric m;
            m.metric = std::string("devhost_meter_") + p.metric_part + q.metric;
            if (*p.label != '\0') m.labels.emplace_back(p.label, p.value);
            m.to_base = q.to_base;
            m.unit = q.unit;
            m.group = p.group;
            m.help = std::string(q.help) + " of the meter, in base units";
            return m;
        }
    }
    // Known to no table: one gauge for all of them, the name as a label.
    MeasurementMetric m;
    m.metric = "devhost_meter_value";
    m.labels.emplace_back("name", name);
    m.group = "other";
    m.help = "A value of the meter that devhost has no name for, in the plug-in's own unit";
    return m;
}

}  // namespace devhost
