/*
 * Renders the state of the devices and of the host as Prometheus text. One function per subject
 * turns its figures into samples and hands them to a shared collector, which files each under its
 * metric family. The text is put together only at the end, because samples of one family arrive
 * scattered, device after device, while the format wants them in one block. Families come out in
 * the order in which they were first added.
 */
#include "devhost/http/metrics_text.h"

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>
#include <utility>

#include "devhost/format/number_text.h"
#include "devhost/history/history_time.h"
#include "devhost/profile/value_meaning.h"

namespace devhost {

namespace {

using Labels = std::vector<std::pair<std::string, std::string>>;

// Backslash, double quote and newline are what the text format requires escaped in a label value.
// A raw one would end the value or the line early.
std::string escaped(const std::string& value) {
    std::string out;
    for (const char c : value) {
        if (c == '\\') {
            out += "\\\\";
        } else if (c == '"') {
            out += "\\\"";
        } else if (c == '\n') {
            out += "\\n";
        } else {
            out += c;
        }
    }
    return out;
}

// Spells the non-finite values as Prometheus reads them, so number_text only gets finite ones.
std::string number(double v) {
    if (std::isnan(v)) return "NaN";
    if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
    return number_text(v);
}

// A reading in base units as the shortest text that, scaled back, is the
// same single-precision reading: 1.23 kW reads 1230 W and not the
// 1230.0000190734863 of its double, and 1235 kWh reads 4446000000 J, where
// the float nearest that product would read 4445999936.
std::string in_base_units(double v, double to_base) {
    if (to_base == 1 || !std::isfinite(v)) return number(v);
    const double scaled = v * to_base;
    // The range test must come before the cast, since converting a double beyond float's range is
    // undefined. A value that does not survive the trip through float, such as the double 0.1, was
    // no single-precision reading, so its product is written as it is.
    if (!(std::fabs(v) <= FLT_MAX) || static_cast<double>(static_cast<float>(v)) != v) {
        return number(scaled);
    }
    const float reading = static_cast<float>(v);
    char text[40];
    // For 1.23 kW, one digit gives 1000 and two give 1200, which scale back to 1 and 1.2. Three
    // give 1230, which scales back to the float nearest 1.23, and the loop ends. 17 digits are
    // enough to restore any double, so more would add nothing.
    for (int digits = 1; digits <= 17; ++digits) {
        std::snprintf(text, sizeof text, "%.*g", digits, scaled);
        const double back = std::strtod(text, nullptr);
        if (static_cast<float>(back / to_base) == reading) return number(back);
    }
    return number(scaled);
}

// Samples gathered by family, so that each family's HELP and TYPE come once
// and its samples together, whichever device they belong to.
class Families {
public:
    // `family` and `sample` differ only for histograms, whose lines carry a suffix such as _bucket
    // under the family's plain name. The type and help of the first call for a family stay; later
    // ones are ignored.
    void add(const std::string& family, const char* type, const std::string& help,
             const std::string& sample, const Labels& labels, const std::string& value) {
        // For a known family emplace changes nothing and returns the stored position. For a new
        // one the size before the push is the index the push then fills, so the two steps belong
        // together.
        auto [it, fresh] = index_.emplace(family, families_.size());
        if (fresh) families_.push_back({family, type, help, {}});
        std::string& lines = families_[it->second].lines;
        lines += sample;
        if (!labels.empty()) {
            lines += '{';
            for (std::size_t i = 0; i < labels.size(); ++i) {
                if (i > 0) lines += ',';
                lines += labels[i].first + "=\"" + escaped(labels[i].second) + '"';
            }
            lines += '}';
        }
        lines += ' ' + value + '\n';
    }
    void gauge(const std::string& name, const std::string& help, const Labels& labels, double v) {
        add(name, "gauge", help, name, labels, number(v));
    }
    void counter(const std::string& name, const std::string& help, const Labels& labels, double v) {
        add(name, "counter", help, name, labels, number(v));
    }
    std::string text() const {
        std::string out;
        for (const Family& f : families_) {
            out += "# HELP " + f.name + ' ' + f.help + '\n';
            out += "# TYPE " + f.name + ' ' + f.type + '\n';
            out += f.lines;
        }
        return out;
    }

private:
    // `type` is kept as a pointer and not copied, so callers must pass a string that outlives the
    // collector, such as a literal.
    struct Family {
        std::string name;
        const char* type;
        std::string help;
        std::string lines;
    };
    std::vector<Family> families_;
    // Maps a family's name to its position in families_. A position stays valid when the vector
    // reallocates, where a pointer would not.
    std::map<std::string, std::size_t> index_;
};

// Takes the labels by value, so a caller's base set stays unchanged and can be extended anew for
// each sample.
Labels with(Labels labels, const std::string& name, const std::string& value) {
    labels.emplace_back(name, value);
    return labels;
}

// Prometheus buckets are cumulative, while `buckets` counts each range on its own: 2, 3 and 1 are
// written as 2, 5 and 6. The +Inf bucket takes the total count, which must include exchanges
// longer than the last bound, and it has to equal the _count sample.
void exchange_histogram(Families& f, const Labels& id, const ExchangeTimes::Histogram& h) {
    const std::string name = "devhost_device_exchange_duration_seconds";
    const std::string help =
        "Time of each Modbus exchange with the device, from its request to "
        "its reply or timeout";
    std::uint64_t below = 0;
    for (std::size_t i = 0; i < ExchangeTimes::kBounds.size(); ++i) {
        below += h.buckets[i];
        f.add(name, "histogram", help, name + "_bucket",
              with(id, "le", number(ExchangeTimes::kBounds[i])),
              number(static_cast<double>(below)));
    }
    f.add(name, "histogram", help, name + "_bucket", with(id, "le", "+Inf"),
          number(static_cast<double>(h.count)));
    f.add(name, "histogram", help, name + "_sum", id, number(h.sum_seconds));
    f.add(name, "histogram", help, name + "_count", id, number(static_cast<double>(h.count)));
}

// Members that map to the same metric share its family and are told apart by the meaning's own
// labels, appended after the device's. A snapshot that is not an object writes nothing.
void measurements(Families& f, const Labels& id, const DeviceProfile* profile,
                  const Json::Value& snapshot) {
    if (!snapshot.isObject()) return;
    for (auto it = snapshot.begin(); it != snapshot.end(); ++it) {
        if (!it->isNumeric()) continue;  // the update time's text
        const ValueMeaning m = value_meaning(profile, it.name());
        Labels labels = id;
        labels.insert(labels.end(), m.labels.begin(), m.labels.end());
        f.add(m.metric, m.counter ? "counter" : "gauge", m.help, m.metric, labels,
              in_base_units(it->asDouble(), m.to_base));
    }
}

// Each sample of a device carries its data_id. The type and link stand only on the info gauge, so
// a change of either does not start new series for the others; a query joins them by data_id.
void device(Families& f, const DeviceState& d) {
    const Labels id = {{"data_id", std::to_string(d.data_id)}};
    f.gauge("devhost_device_info", "The device's type and link; always 1",
            with(with(id, "type", d.type), "link", d.link), 1);
    f.gauge("devhost_device_polled", "1 when the device is polled, 0 when its settings failed", id,
            d.polled ? 1 : 0);
    f.gauge("devhost_device_answering",
            "1 while the controller judges the device ok, 0 once 3 polls in a row failed", id,
            d.health == "ok" ? 1 : 0);
    f.counter("devhost_device_cycles_total", "Poll cycles the device completed", id,
              static_cast<double>(d.cycles));
    // Starts at 1 because outcome 0 is not counted as a failure. Kinds with a count of zero are
    // written too, so a series exists before its first failure and rate() can see the step.
    for (std::size_t k = 1; k < kExchangeOutcomes; ++k) {
        f.counter("devhost_device_exchange_failures_total",
                  "Exchanges with the device that failed, by kind",
                  with(id, "kind", outcome_name(static_cast<ExchangeOutcome>(k))),
                  static_cast<double>(d.failures[k]));
    }
    // Without a usable time the sample is left out, as a 0 would read as a cycle in 1970.
    if (const auto last = place_stored_time(d.last_update, d.last_update_instant)) {
        f.gauge("devhost_device_last_cycle_timestamp_seconds",
                "When the device's last completed cycle was, by its record's own time", id,
                static_cast<double>(last->epoch));
    }
    if (d.exchange_times) exchange_histogram(f, id, *d.exchange_times);
    f.gauge("devhost_device_alarms_standing", "Alarms standing on the device", id,
            static_cast<double>(d.alarms.size()));
    // The series of an alarm that ends disappears instead of falling to 0. The count above is
    // written even when it is 0.
    for (const auto& alarm : d.alarms) {
        f.gauge("devhost_device_alarm", "1 for each alarm standing on the device, by its key",
                with(id, "alarm", alarm.first), 1);
    }
    // No sample is how Prometheus says "unknown": a stale device's last
    // readings are not what it measures now.
    if (!d.stale) measurements(f, id, d.profile.get(), d.snapshot);
}

void history(Families& f, const HistoryWriter::Figures& h) {
    f.counter("devhost_history_write_failures_total",
              "Attempts to store records in the history file that failed; each is tried again", {},
              static_cast<double>(h.failures));
    f.gauge("devhost_history_backlog_records", "Records handed to the history and not stored yet",
            {}, static_cast<double>(h.backlog));
    f.counter("devhost_history_dropped_records_total",
              "Records dropped, the oldest first, while the history could not keep up", {},
              static_cast<double>(h.dropped));
}

void mqtt(Families& f, const MqttFigures& m) {
    f.gauge("devhost_mqtt_connected", "1 while devhost is connected to the MQTT broker", {},
            m.connected ? 1 : 0);
    f.gauge("devhost_mqtt_outbox_messages", "Messages waiting in the outbox for the broker", {},
            static_cast<double>(m.queued));
    f.counter("devhost_mqtt_outbox_dropped_messages_total",
              "Messages the outbox dropped, the oldest first, to stay within its bound", {},
              static_cast<double>(m.dropped));
    f.gauge("devhost_mqtt_outbox_oldest_message_age_seconds",
            "How long the oldest message in the outbox has waited; 0 when none waits", {},
            m.oldest_seconds);
    f.gauge("devhost_mqtt_outbox_full",
            "1 while the outbox's file system has no room for it to grow: each new message "
            "takes the place of the oldest",
            {}, m.full ? 1 : 0);
    f.counter("devhost_mqtt_outbox_lost_messages_total",
              "Messages that could not be written to the outbox, so never sent", {},
              static_cast<double>(m.lost));
}

// A status gets a series only once it is in the map.
void server(Families& f, const ServerFigures& s) {
    for (const auto& [status, count] : s.requests) {
        f.counter("devhost_http_requests_total", "HTTP requests answered, by their status",
                  {{"code", std::to_string(status)}}, static_cast<double>(count));
    }
    f.counter("devhost_http_refused_total",
              "HTTP connections turned away because every client slot was busy", {},
              static_cast<double>(s.refused));
}

// Most of these names are the ones Prometheus client libraries use for any process, hence no
// devhost_ prefix; renaming them would break dashboards built on them.
void process(Families& f, const ProcessFigures& p) {
    f.counter("process_cpu_seconds_total", "User and system CPU time spent in seconds", {},
              p.cpu_seconds);
    f.gauge("process_start_time_seconds", "Start time of the process since the epoch in seconds",
            {}, p.start_time_seconds);
    f.gauge("process_resident_memory_bytes", "Resident memory size in bytes", {},
            static_cast<double>(p.resident_bytes));
    f.gauge("process_virtual_memory_bytes", "Virtual memory size in bytes", {},
            static_cast<double>(p.virtual_bytes));
    f.gauge("process_open_fds", "Number of open file descriptors", {},
            static_cast<double>(p.open_fds));
    f.gauge("process_max_fds", "Maximum number of open file descriptors", {},
            static_cast<double>(p.max_fds));
    f.gauge("process_threads", "Number of threads of the process", {},
            static_cast<double>(p.threads));
}

}  // namespace

std::string metrics_text(const std::vector<DeviceState>& devices, const HostFigures& host) {
    Families f;
    // An empty commit is written as "unknown", because Prometheus treats an empty label value as
    // if the label were absent.
    f.gauge("devhost_build_info", "The version and commit devhost was built from; always 1",
            {{"version", host.build.version},
             {"commit", host.build.commit.empty() ? "unknown" : host.build.commit}},
            1);
    for (const DeviceState& d : devices) device(f, d);
    for (const LinkState& l : host.links) {
        f.gauge(
            "devhost_link_up",
            "1 when the last exchange with one of the link's meters got an answer, a refusal too",
            {{"link", l.link}}, l.up ? 1 : 0);
    }
    // History and MQTT figures are optional: when unset their families are missing altogether,
    // which a query can tell from a real 0.
    if (host.history) history(f, *host.history);
    if (host.mqtt) mqtt(f, *host.mqtt);
    server(f, host.server);
    process(f, host.process);
    return f.text();
}

}  // namespace devhost
