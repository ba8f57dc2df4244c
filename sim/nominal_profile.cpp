/*
 * Produces one set of readings per call, derived so that they agree with each other. Each phase
 * starts from a skewed, noisy voltage, current and power factor; its powers follow from these, and
 * phasors built from them give the line voltages and the neutral current. The totals are kept
 * between calls, because the next call charges the energy counters with them. Results therefore
 * depend on the order of calls, and with noise on also on the state of the random generator.
 */
#include "sim/nominal_profile.h"

#include <algorithm>
#include <cmath>
#include <complex>

namespace yd2010sim {

namespace {

// A real installation is never perfectly balanced; a fixed skew per phase
// keeps the three phases apart so that a mix-up of registers shows.
constexpr double kVoltageSkew[3] = {1.0, 0.996, 1.004};
constexpr double kCurrentSkew[3] = {1.0, 0.97, 1.03};
constexpr double kPfSkew[3] = {0.0, -0.01, 0.005};

constexpr double kPi = 3.14159265358979323846;

// The largest count that the 32-bit energy registers hold, in kWh (÷ 50).
constexpr double kEnergyWrap = 4294967296.0 / 50.0;

// Rounded to what the register carries, so that the published powers agree
// with the published voltage, current and power factor.
double quantized(double x, double per_unit) { return std::nearbyint(x * per_unit) / per_unit; }

}  // namespace

NominalProfile::NominalProfile(const ProfileSettings& settings)
    : settings_(settings), rng_(settings.seed) {}

double NominalProfile::jitter(double amplitude) {
    if (!settings_.noise) return 0.0;
    return std::uniform_real_distribution<double>(-amplitude, amplitude)(rng_);
}

std::vector<Reading> NominalProfile::next(double elapsed_seconds) {
    // The power of the previous call is taken to have flowed since then: 3 kW over 60 s at a time
    // scale of 60 is one hour, so 3 kWh. Before the first reading the totals are 0 and nothing is
    // added.
    const double hours = elapsed_seconds * settings_.time_scale / 3600.0;
    const double dp = total_p_ * hours;
    const double dq = total_q_ * hours;
    // The sign picks the forward or the reverse counter and the magnitude is added, so neither
    // counts backwards; the fmod below makes them roll over to zero.
    energy_[dp >= 0 ? 0 : 1] += std::fabs(dp);
    energy_[dq >= 0 ? 2 : 3] += std::fabs(dq);
    for (double& e : energy_) e = std::fmod(e, kEnergyWrap);

    const char* const kPhase[3] = {"A", "B", "C"};
    const double pf_sign = settings_.power_factor < 0 ? -1.0 : 1.0;
    const double q_sign = settings_.leading ? -1.0 : 1.0;
    double u[3], i[3], p[3], q[3];
    std::complex<double> u_phasor[3], i_phasor[3];
    std::vector<Reading> out;
    for (int k = 0; k < 3; ++k) {
        u[k] = quantized(settings_.voltage * kVoltageSkew[k] * (1.0 + jitter(0.003)), 100);
        i[k] = quantized(settings_.current * kCurrentSkew[k] * (1.0 + jitter(0.01)), 500);
        // The clamp is needed because skew and noise can pass 1: a setting of 1.0 gives phase C
        // 1.005. The sign is applied afterwards, so noise near zero can't turn export into import.
        const double pf_mag =
            std::clamp(std::fabs(settings_.power_factor) + kPfSkew[k] + jitter(0.003), 0.0, 1.0);
        const double pf = quantized(pf_sign * pf_mag, 10000);
        const double s = u[k] * i[k] / 1000.0;
        p[k] = s * pf;
        // At a power factor of 1 rounding could leave a tiny negative difference, and sqrt would
        // return NaN.
        q[k] = q_sign * std::sqrt(std::max(0.0, s * s - p[k] * p[k]));
        const double angle = -2.0 * kPi / 3.0 * k;
        u_phasor[k] = std::polar(u[k], angle);
        // The current trails its voltage by the load angle. atan2 keeps the signs of both powers,
        // so exporting and capacitive loads land in their own quadrants, and zero power gives
        // angle 0.
        i_phasor[k] = std::polar(i[k], angle - std::atan2(q[k], p[k]));

        const std::string ph = kPhase[k];
        out.push_back({ph + "相电压", u[k]});
        out.push_back({ph + "相电流", i[k]});
        out.push_back({ph + "相有功功率", p[k]});
        out.push_back({ph + "相功率因数", pf});
        out.push_back({ph + "相无功功率", q[k]});
        out.push_back({ph + "相视在功率", s});
    }
    out.push_back({"AB线电压", std::abs(u_phasor[0] - u_phasor[1])});
    out.push_back({"BC线电压", std::abs(u_phasor[1] - u_phasor[2])});
    out.push_back({"CA线电压", std::abs(u_phasor[2] - u_phasor[0])});
    // A vector sum: equal currents 120 degrees apart cancel, and what is left comes from the skew
    // and noise.
    out.push_back({"零序电流", std::abs(i_phasor[0] + i_phasor[1] + i_phasor[2])});
    out.push_back({"三相平均相电压", (u[0] + u[1] + u[2]) / 3.0});
    out.push_back({"三相平均相电流", (i[0] + i[1] + i[2]) / 3.0});
    out.push_back({"频率", settings_.frequency + jitter(0.01)});

    total_p_ = p[0] + p[1] + p[2];
    total_q_ = q[0] + q[1] + q[2];
    // Taken from the summed P and Q rather than by adding the phases' apparent powers. With no
    // load it is 0, and the power factor is then reported as 1 instead of dividing by it.
    const double total_s = std::hypot(total_p_, total_q_);
    out.push_back({"总有功功率", total_p_});
    out.push_back({"总功率因数", total_s > 0 ? total_p_ / total_s : 1.0});
    out.push_back({"总无功功率", total_q_});
    out.push_back({"总视在功率", total_s});

    out.push_back({"正向有功电能", energy_[0]});
    out.push_back({"反向有功电能", energy_[1]});
    out.push_back({"正向无功电能", energy_[2]});
    out.push_back({"反向无功电能", energy_[3]});
    out.push_back({"PT", static_cast<double>(settings_.pt)});
    out.push_back({"CT", static_cast<double>(settings_.ct)});
    return out;
}

}  // namespace yd2010sim
