/*
 * Copies what the controller knows of its devices, links, history and alarm changes into plain
 * values that the HTTP code can turn into JSON. For a device, state_of joins three sources: its
 * configuration, the host's current status and the snapshot last taken for viewing. devices and
 * device both go through it, so a device looks the same in the list and alone. Besides reading, it
 * tells the controller that snapshots are wanted.
 */
#include "devhost/http/device_view.h"

#include <chrono>
#include <set>

#include "devhost/serve/controller.h"
#include "devhost/format/time_text.h"
#include "devhost/events/event_log.h"

namespace devhost {

namespace {

DeviceState state_of(const Controller& controller, const ManagedDevice& d) {
    DeviceState s;
    s.data_id = d.config.data_id;
    s.type = d.config.type;
    s.profile = d.profile;
    s.polled = d.active;
    s.interval_ms = d.config.interval_ms;
    // A device without a link keeps the default link text; the same test guards the exchange times
    // below.
    if (d.host->link()) s.link = d.host->link()->describe();
    // The status is copied once, so that counters, errors and health come from one reading and not
    // from several moments.
    const DeviceStatus status = d.host->status();
    s.cycles = status.cycles;
    s.errors = status.errors;
    s.failures = status.failures;
    s.last_error = status.last_error;
    s.last_update = status.last_update;
    s.last_update_instant = status.last_update_instant;
    // One instant serves both the stale test and the age, so the two cannot disagree within a
    // reply.
    const auto now = std::chrono::system_clock::now();
    const DeviceHealth& h = status.health;
    s.health = health_name(h.state);
    s.failed_in_a_row = h.failed_in_a_row;
    s.stale = h.stale(std::chrono::milliseconds(d.config.interval_ms), now);
    s.restored = status.restored;
    // last_good and age_seconds are set together or not at all; the age is dereferenced without a
    // test of its own because a last good time is known here.
    if (h.last_good) {
        s.last_good = local_rfc3339(*h.last_good);
        s.age_seconds = static_cast<std::int64_t>(*h.age_seconds(now));
    }
    // The view's snapshots, which the controller takes once a second
    // while someone reads them: none is asked for per request.
    controller.want_snapshots();
    // shown is a copy of its own, so its members can be moved out below without touching the host.
    ShownSnapshot shown = d.host->shown();
    s.snapshot = std::move(shown.values);
    s.snapshot_update = std::move(shown.update);
    s.snapshot_cycles = shown.cycles;
    s.alarms = std::move(shown.alarms);
    s.alarm_facts = std::move(shown.alarm_facts);
    s.alarm_changes.assign(shown.alarm_changes.begin(), shown.alarm_changes.end());
    // Exchange times are kept by the link and picked out by slave, so both the controller's link
    // and the host's own are needed; otherwise the default stays.
    if (const ModbusLink* link = controller.link_of(s.data_id); link != nullptr && d.host->link()) {
        s.exchange_times = link->exchange_times().of(d.host->link()->slave);
    }
    return s;
}

}  // namespace

std::vector<DeviceState> DeviceView::devices() const {
    std::vector<DeviceState> out;
    for (const auto& d : controller_.devices()) out.push_back(state_of(controller_, *d));
    return out;
}

std::optional<DeviceState> DeviceView::device(std::uint32_t data_id) const {
    for (const auto& d : controller_.devices()) {
        if (d->config.data_id == data_id) return state_of(controller_, *d);
    }
    return std::nullopt;
}

std::vector<LinkState> DeviceView::links() const {
    std::vector<LinkState> out;
    std::set<const ModbusLink*> seen;
    for (const auto& d : controller_.devices()) {
        const ModbusLink* link = controller_.link_of(d->config.data_id);
        // Devices can share a link, and insert reports false for one already seen. Devices on
        // links A, A and B give two entries, each at the place of its first device.
        if (link == nullptr || !seen.insert(link).second) continue;
        out.push_back({link->settings().describe(), link->answers().up()});
    }
    return out;
}

std::optional<HistoryWriter::Figures> DeviceView::history() const {
    const HistoryWriter* writer = controller_.history_writer();
    // Having no history writer is told apart from a writer whose figures are all zero.
    if (writer == nullptr) return std::nullopt;
    return writer->figures();
}

AlarmLog::Latest DeviceView::alarm_changes(std::size_t count,
                                           std::optional<std::uint32_t> data_id) const {
    return controller_.alarm_log().latest(count, data_id);
}

std::string DeviceView::type_of(std::uint32_t data_id) const {
    // Reads the configuration alone, so it avoids the status and snapshot copies that device
    // makes. An unknown id gives an empty text.
    for (const auto& d : controller_.devices()) {
        if (d->config.data_id == data_id) return d->config.type;
    }
    return {};
}

}  // namespace devhost
