#include "devhost/view/live_view.h"

#include <unistd.h>

#include <vector>

#include "devhost/format/time_text.h"
#include "devhost/history/history_time.h"
#include "devhost/view/frame_fit.h"
#include "devhost/view/header_fields.h"
#include "devhost/view/value_cells.h"
#include "devhost/view/wrapped_lines.h"

namespace devhost {

namespace {

// Where no terminal says: a plain frame for a file is as wide as a wide
// terminal's.
constexpr ScreenSize kFileScreen{0, 132};
constexpr ScreenSize kUnknownTerminal{24, 80};
constexpr auto kPlainEvery = std::chrono::seconds(10);

std::string count_text(const char* what, std::uint64_t n) {
    return std::string(what) + ' ' + std::to_string(n);
}

std::vector<HeaderField> header_fields(const ManagedDevice& d, const DeviceStatus& s,
                                       std::chrono::system_clock::time_point now) {
    const DeviceHealth& h = s.health;
    std::vector<HeaderField> f;
    f.push_back({d.config.type + " data id " + std::to_string(d.config.data_id), 0});
    std::string health = health_name(h.state);
    if (h.failed_in_a_row > 0) health += " (" + std::to_string(h.failed_in_a_row) + " in a row)";
    f.push_back({health, 0});
    if (h.stale(std::chrono::milliseconds(d.config.interval_ms), now)) f.push_back({"STALE", 0});
    const auto age = h.age_seconds(now);
    f.push_back({age ? "last good " + std::to_string(static_cast<long long>(*age)) + " s ago"
                     : std::string("no good cycle yet"),
                 1});
    f.push_back({count_text("cycles", s.cycles), 2});
    f.push_back({count_text("errors", s.errors), 2});
    f.push_back({count_text("alarms", d.host->shown().alarms.size()), 1});
    if (s.restored) f.push_back({"restored from history", 3});
    return f;
}

DeviceBlock device_block(const ManagedDevice& d, std::chrono::system_clock::time_point now,
                         int width) {
    DeviceBlock b;
    if (!d.active) {
        b.header = d.config.type + " data id " + std::to_string(d.config.data_id) +
                   "  not polled: its settings failed";
        return b;
    }
    const DeviceStatus s = d.host->status();
    b.header = fitted_fields(header_fields(d, s, now), width);
    // The values, their update time and the alarms are those of one
    // cycle, the snapshot's; the link's counts are the latest.
    const ShownSnapshot shown = d.host->shown();
    if (!s.last_error.empty()) {
        b.lines.push_back(
            {"  last error: " + s.last_error, s.health.state == HealthState::Ok ? 3 : 1, false});
    }
    // What to look at, while the device does not answer as it should; once
    // it does, the advice is done with.
    if (s.health.state != HealthState::Ok) {
        for (const std::string& hint : s.hints) {
            for (std::string& line : wrapped_lines("  hint: " + hint, width, "        "))
                b.lines.push_back({std::move(line), 1, false});
        }
    }
    const ShownValues values = shown_values(d.profile.get(), shown.values);
    for (const ValueCell& c : values.readings) b.cells.push_back(cell_text(c));
    std::vector<HeaderField> details;
    if (!values.settings.empty()) {
        std::string settings = values.settings_title;
        for (const ValueCell& c : values.settings) settings += "  " + cell_text(c);
        details.push_back({settings, 0});
    }
    details.push_back(
        {"updated " + (shown.update.empty() ? std::string("never")
                                            : stored_time_text(shown.update, shown.update_instant)),
         0});
    details.push_back({"on " + d.host->link()->describe(), 1});
    b.lines.push_back({"  " + fitted_fields(details, width - 2), 2});
    for (const auto& [key, text] : shown.alarms)
        b.lines.push_back({"  alarm " + key + ": " + text, 1});
    for (const std::string& change : shown.alarm_changes) {
        b.lines.push_back({"  change: " + change, 4});
    }
    return b;
}

// What a plain frame is written again for at once.
std::string plain_state(const Controller& controller, std::chrono::system_clock::time_point now) {
    std::string state;
    for (const auto& d : controller.devices()) {
        if (!d->active) continue;
        const DeviceStatus s = d->host->status();
        state += health_name(s.health.state);
        state += s.health.stale(std::chrono::milliseconds(d->config.interval_ms), now) ? "!" : "";
        for (const auto& alarm : d->host->shown().alarms) state += ' ' + alarm.first;
        state += '\n';
    }
    return state;
}

}  // namespace

LiveView::LiveView(std::FILE* out, const char* term)
    : out_(out), kind_(screen_kind(isatty(fileno(out)) != 0, term)) {}

// On a terminal redrawn every second, whether or not a count changed: the
// clock and the ages move, and a dead meter must be seen to be dead.
void LiveView::render(const Controller& controller, bool final_frame) {
    const auto now = std::chrono::system_clock::now();
    if (kind_ == ScreenKind::Plain && !final_frame) {
        const auto at = std::chrono::steady_clock::now();
        std::string state = plain_state(controller, now);
        if (!first_ && state == plain_state_ && at - plain_at_ < kPlainEvery) return;
        plain_state_ = std::move(state);
        plain_at_ = at;
    }
    ScreenSize screen = kFileScreen;
    if (kind_ != ScreenKind::File) {
        screen = terminal_size(fileno(out_)).value_or(kUnknownTerminal);
        // A dumb terminal scrolls: its frames are as long as they are.
        if (kind_ == ScreenKind::Plain) screen.rows = 0;
    }
    std::vector<DeviceBlock> blocks;
    for (const auto& d : controller.devices())
        blocks.push_back(device_block(*d, now, screen.columns));
    const std::string title = "devhost " + local_rfc3339(now) + (final_frame ? "  (stopped)" : "");
    const std::vector<std::string> frame = fit_frame(title, blocks, screen.columns, screen.rows);
    const std::string text = kind_ == ScreenKind::Full
                                 ? redraw_text(frame, screen, first_, final_frame)
                                 : plain_text(frame);
    first_ = false;
    std::fputs(text.c_str(), out_);
    std::fflush(out_);
}

}  // namespace devhost
