#include "devhost/http/measurement_metrics.h"

#include <array>

namespace devhost {

namespace {

bool ends_with(const std::string& s, const std::string& suffix) {
    return s.size() >= suffix.size() &&
           s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

struct Quantity {
    const char* word;      // the name's last part
    const char* quantity;  // after "devhost_meter_" and a line or sequence part
    const char* unit;      // the metric's base unit, its name's last word
    double to_base;
    const char* shown_unit;
    const char* help;
    bool counter;
};

// Longest words first: "有功电能" before a shorter word it ends with.
constexpr std::array<Quantity, 9> kQuantities = {{
    {"有功功率", "active_power", "watts", 1000, "kW", "Active power", false},
    {"无功功率", "reactive_power", "volt_amperes_reactive", 1000, "kvar", "Reactive power", false},
    {"视在功率", "apparent_power", "volt_amperes", 1000, "kVA", "Apparent power", false},
    {"功率因数", "power_factor", "ratio", 1, "", "Power factor", false},
    {"有功电能", "active_energy", "joules", 3.6e6, "kWh", "Active energy", true},
    {"无功电能", "reactive_energy", "volt_ampere_reactive_seconds", 3.6e6, "kvarh",
     "Reactive energy", true},
    {"电压", "voltage", "volts", 1, "V", "Voltage", false},
    {"电流", "current", "amperes", 1, "A", "Current", false},
    {"频率", "frequency", "hertz", 1, "Hz", "Frequency", false},
}};

struct Prefix {
    const char* word;
    const char* label;  // "phase" or "direction"; "" for a metric of its own
    const char* value;
    const char* group;
    const char* before;  // put before the quantity: a line voltage is no phase voltage
    const char* after;   // put after it: a total is no phase's value
    const char* help;
};

constexpr std::array<Prefix, 12> kPrefixes = {{
    {"三相平均相", "", "", "average", "", "_average", ", the average of the phases"},
    {"A相", "phase", "a", "A", "", "", " of a phase"},
    {"B相", "phase", "b", "B", "", "", " of a phase"},
    {"C相", "phase", "c", "C", "", "", " of a phase"},
    {"AB线", "phase", "ab", "AB", "line_", "", " between two lines"},
    {"BC线", "phase", "bc", "BC", "line_", "", " between two lines"},
    {"CA线", "phase", "ca", "CA", "line_", "", " between two lines"},
    {"总", "", "", "total", "", "_total", " of all phases together"},
    {"正向", "direction", "forward", "energy", "", "", ", by direction"},
    {"反向", "direction", "reverse", "energy", "", "", ", by direction"},
    {"零序", "", "", "total", "zero_sequence_", "", " of the zero sequence"},
    {"", "", "", "total", "", "", " of the meter"},
}};

// "volt_amperes_reactive" as a help text says it.
std::string words(std::string name) {
    for (char& c : name) {
        if (c == '_') c = ' ';
    }
    return name;
}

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
        MeasurementMetric m;
        m.metric =
            std::string("devhost_meter_") + (pt ? "voltage" : "current") + "_transformer_ratio";
        m.group = "ratio";
        m.help = pt ? "Voltage transformer ratio" : "Current transformer ratio";
        return m;
    }
    for (const Quantity& q : kQuantities) {
        if (!ends_with(name, q.word)) continue;
        const std::string head = name.substr(0, name.size() - std::string(q.word).size());
        for (const Prefix& p : kPrefixes) {
            if (head != p.word) continue;
            MeasurementMetric m;
            m.metric = std::string("devhost_meter_") + p.before + q.quantity + p.after + "_" +
                       q.unit + (q.counter ? "_total" : "");
            if (*p.label != '\0') m.labels.emplace_back(p.label, p.value);
            m.counter = q.counter;
            m.to_base = q.to_base;
            m.unit = q.shown_unit;
            m.group = p.group;
            m.help = std::string(q.help) + p.help +
                     (q.unit == std::string("ratio") ? ", a ratio" : ", in " + words(q.unit));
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
