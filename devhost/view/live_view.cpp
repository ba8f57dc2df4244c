#include "devhost/view/live_view.h"

#include <chrono>
#include <sstream>
#include <unistd.h>

#include "devhost/format/json_text.h"
#include "devhost/format/number_text.h"
#include "devhost/format/time_text.h"
#include "devhost/history/history_time.h"

namespace devhost {

LiveView::LiveView(std::FILE* out) : out_(out), redraw_(isatty(fileno(out)) != 0) {}

namespace {

// The device's state and how old its values are, in one line.
std::string health_line(const DeviceStatus& s, std::chrono::milliseconds interval,
                        std::chrono::system_clock::time_point now) {
    const DeviceHealth& h = s.health;
    std::ostringstream line;
    line << "  " << health_name(h.state);
    if (h.failed_in_a_row > 0) line << " (" << h.failed_in_a_row << " polls failed in a row)";
    if (const auto age = h.age_seconds(now)) {
        line << "  last good cycle " << static_cast<long long>(*age) << " s ago ("
             << local_rfc3339(*h.last_good) << ")";
    } else {
        line << "  no good cycle yet";
    }
    if (s.restored) line << "  values restored from history";
    if (h.stale(interval, now)) line << "  STALE: the values below are not current";
    return line.str();
}

}  // namespace

// Redrawn every second, whether or not a count changed: the clock and the
// ages move, and a dead meter must be seen to be dead.
void LiveView::render(const Controller& controller, bool final_frame) {
    const auto now = std::chrono::system_clock::now();
    std::ostringstream v;
    if (redraw_) v << "\033[H\033[2J";
    v << "devhost " << local_rfc3339(now) << (final_frame ? "  (stopped)" : "") << '\n';
    for (const auto& d : controller.devices()) {
        const DeviceStatus s = d->host->status();
        v << "\n" << d->config.type << " data id " << d->config.data_id;
        if (!d->active) {
            v << "  not polled: its settings failed\n";
            continue;
        }
        // The values, their update time and the alarms are those of one
        // cycle, the snapshot's; the link's counts are the latest.
        const ShownSnapshot shown = d->host->shown();
        v << "  on " << d->host->link()->describe() << "  cycles " << s.cycles << "  errors "
          << s.errors << "  updated "
          << (shown.update.empty() ? "never" : stored_time_text(shown.update, shown.update_instant))
          << '\n';
        v << health_line(s, std::chrono::milliseconds(d->config.interval_ms), now) << '\n';
        if (!s.last_error.empty()) v << "  last error: " << s.last_error << '\n';
        int column = 0;
        for (const auto& name : shown.values.getMemberNames()) {
            const Json::Value& value = shown.values[name];
            v << (column == 0 ? "  " : "  |  ") << name << ' '
              << (value.type() == Json::realValue ? number_text(value.asDouble())
                  : value.isNumeric()             ? json_text(value)
                  : value.isString()              ? value.asString()
                                                  : std::string("-"));
            if (++column == 4) {
                v << '\n';
                column = 0;
            }
        }
        if (column != 0) v << '\n';
        if (shown.alarms.empty()) {
            v << "  alarms standing: none\n";
        } else {
            v << "  alarms standing:\n";
            for (const auto& [key, text] : shown.alarms) {
                v << "    " << key << ": " << text << '\n';
            }
        }
        if (!shown.alarm_changes.empty()) {
            v << "  alarm changes:\n";
            for (const auto& change : shown.alarm_changes) v << "    " << change << '\n';
        }
    }
    const std::string frame = v.str();
    std::fputs(frame.c_str(), out_);
    std::fflush(out_);
}

}  // namespace devhost
