#include "alarm/analog_report.h"

namespace yd2010 {

int check_ao_report(AnalogSettings& settings, const std::string& edited_id, const std::string& id,
                    float value, const Clock& now, SMDVDevice& host) {
    auto it = settings.find(id);
    if (it == settings.end()) {
        const auto edited = settings.find(edited_id);
        if (edited == settings.end()) return 0;
        it = settings.emplace(id, edited->second).first;
    }
    SMDVDevice::BAOSetting& s = it->second;

    // Bands in single precision, as the settings are floats; the edges do not report.
    bool due = false;
    if (s.delta_enable) {
        due = due || value > s.last_report_value + s.delta || value < s.last_report_value - s.delta;
    }
    if (s.percent_enable) {
        // Around a negative value the factors change places: otherwise the
        // bounds cross and a steady exported power would report every cycle.
        const float last = s.last_report_value;
        const float wider = s.percent + 100.0f;
        const float narrower = 100.0f - s.percent;
        const float upper = last * (last < 0.0f ? narrower : wider) / 100.0f;
        const float lower = last * (last < 0.0f ? wider : narrower) / 100.0f;
        due = due || value > upper || value < lower;
    }
    // The period in double precision: a float holds present-day times only to
    // 128 seconds, which would hold a one-minute report back by two minutes.
    if (s.period_enable) {
        due = due || static_cast<double>(now()) > static_cast<double>(s.last_report_time) +
                                                      static_cast<double>(s.period_minutes) * 60.0;
    }
    if (!due) return 0;

    s.last_report_value = value;
    s.last_report_time = static_cast<std::uint32_t>(now());
    host.SMDVDevice::CheckAOReport(id, value);
    return 1;
}

}  // namespace yd2010
