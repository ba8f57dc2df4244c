/*
 * Answers a request by its decoded path: an embedded file first, then /metrics, then the JSON API.
 * Most replies are built whole from view_, while history and energy replies carry a function that
 * yields the body piece by piece from a stream object. What can't be served ends early in a text
 * reply of 400, 404 or 503 that says why. Replies that show health or standing alarms through
 * watch_ call look() first, so that it has seen the present state. pages_ and decoder_ are made at
 * the first request that needs them and kept for later ones.
 */
#include "devhost/http/web_routes.h"

#include <algorithm>

#include "devhost/format/json_text.h"
#include "devhost/format/time_text.h"
#include "devhost/history/history_time.h"
#include "devhost/http/alarms_json.h"
#include "devhost/http/device_json.h"
#include "devhost/http/device_overview.h"
#include "devhost/http/energy_query.h"
#include "devhost/http/process_figures.h"
#include "devhost/http/url_query.h"
#include "devhost/http/web_assets.h"

namespace devhost {

namespace {

const char* const kJson = "application/json; charset=utf-8";

// Sets no content type, so HttpReply's own default stands.
HttpReply text_reply(int status, std::string text) {
    HttpReply r;
    r.status = status;
    r.body = std::move(text) + "\n";
    return r;
}

HttpReply json_reply(const Json::Value& value) {
    HttpReply r;
    r.content_type = kJson;
    r.body = json_text(value) + "\n";
    return r;
}

// More points than any screen is wide: a client that wants every record
// leaves points out.
constexpr std::size_t kMostPoints = 100000;

}  // namespace

// "name,name": each a value of the device's latest snapshot, when it
// has one, and once.
std::optional<HttpReply> WebRoutes::read_fields(std::uint32_t data_id, const std::string& text,
                                                std::vector<std::string>& fields) const {
    // With no snapshot yet there is nothing to check names against, and they pass unchecked. The
    // pointer below points into d, so d must outlive the loop.
    const auto d = view_.device(data_id);
    const Json::Value* snapshot =
        d && d->snapshot.isObject() && !d->snapshot.empty() ? &d->snapshot : nullptr;
    std::size_t at = 0;
    // The <= gives a trailing comma one more round: for "a," the second starts at 2, finds an
    // empty name and is refused, as is an empty text. For "a,b" the position after "b" is 4, past
    // the size of 3, and the loop ends.
    while (at <= text.size()) {
        const std::size_t comma = std::min(text.find(',', at), text.size());
        const std::string name = text.substr(at, comma - at);
        at = comma + 1;
        if (name.empty()) return text_reply(400, "fields: a name is empty in \"" + text + "\"");
        if (std::find(fields.begin(), fields.end(), name) != fields.end()) {
            return text_reply(400, "fields: \"" + name + "\" is named twice");
        }
        if (snapshot != nullptr && !snapshot->isMember(name)) {
            std::string known;
            // The refusal lists the numeric members, so that a client can see what it may ask for.
            for (const std::string& n : snapshot->getMemberNames()) {
                if ((*snapshot)[n].isNumeric()) known += (known.empty() ? "" : ", ") + n;
            }
            return text_reply(400, "fields: data id " + std::to_string(data_id) +
                                       " has no value \"" + name + "\"; it has " + known);
        }
        fields.push_back(name);
    }
    // No refusal: the names are in `fields`, in the order asked.
    return std::nullopt;
}

// Only keeps the paths. A history that can't be opened thus fails the requests for it with 503,
// and the rest is still served.
WebRoutes::WebRoutes(DeviceView view, std::string history, std::string plugin_dir)
    : view_(view), history_(std::move(history)), plugin_dir_(std::move(plugin_dir)) {}

// WebService runs this every second too, so a change is noted even while no client asks.
void WebRoutes::look() { watch_.observe(view_.devices(), local_rfc3339_now()); }

HttpReply WebRoutes::handle(const HttpRequest& request) {
    UrlTarget target;
    // Decoding comes before any comparison, so an escaped path reaches the same route as a plain
    // one. The refusal quotes the target as it was sent.
    if (!parse_target(request.target, target)) {
        return text_reply(400, "a broken %-escape in " + request.target);
    }
    const std::string& path = target.path;
    // Embedded files are looked up first, so one would win over a route of the same path.
    if (const WebAsset* asset = web_asset(path == "/" ? "/index.html" : path)) {
        HttpReply r;
        r.content_type = asset->content_type;
        r.body.assign(reinterpret_cast<const char*>(asset->data), asset->size);
        // A name without its hash (the page itself, a page cached before
        // an upgrade) is asked for again each time.
        if (asset->versioned) r.cache_control = "public, max-age=31536000, immutable";
        return r;
    }
    if (path == "/metrics") {
        look();
        HttpReply r;
        r.content_type = "text/plain; version=0.0.4; charset=utf-8";
        HostFigures host;
        host.build = build;
        host.links = view_.links();
        host.history = view_.history();
        // Calling an empty std::function throws, and this one is empty when there is no MQTT
        // bridge.
        if (mqtt_figures) host.mqtt = mqtt_figures();
        if (server_figures) host.server = server_figures();
        host.process = read_process_figures();
        r.body = metrics_text(view_.devices(), host);
        return r;
    }
    const std::string devices = "/api/v1/devices";
    if (path == devices) {
        OverviewQuery q;
        std::string why;
        if (!parse_overview_query(target.query, q, why)) return text_reply(400, why);
        look();
        Json::Value list = q.overview ? devices_overview_json(view_.devices(), q.full, watch_)
                                      : devices_json(view_.devices(), watch_);
        // The controller's clock, by which a client reckons "the last hour"
        // of the history whatever its own clock and time zone.
        list["time"] = local_rfc3339_now();
        return json_reply(list);
    }
    if (path == "/api/v1/alarms") return alarms_reply(target.query);
    // The prefix includes the slash, so "/api/v1/devicesx" doesn't match, and a path shorter than
    // the prefix compares unequal.
    if (path.compare(0, devices.size() + 1, devices + "/") == 0) {
        // For "/api/v1/devices/12/history" rest is "12/history" and slash is 2: the id is read
        // from "12" and the route chosen by "/history". With no slash, the whole rest must be the
        // id.
        const std::string rest = path.substr(devices.size() + 1);
        const std::size_t slash = rest.find('/');
        std::uint32_t id = 0;
        if (!data_id_of(rest.substr(0, slash), id)) {
            return text_reply(404, "no device at " + path + ": a data id is 0 to 4294967295");
        }
        if (slash == std::string::npos) return device_reply(id);
        if (rest.substr(slash) == "/history") return history_reply(id, target.query);
        if (rest.substr(slash) == "/history/extent") return extent_reply(id);
        if (rest.substr(slash) == "/energy") return energy_reply(id, target.query);
    }
    // A valid data id followed by an unknown tail, such as "/api/v1/devices/12/x", ends up here
    // too.
    return text_reply(404, "devhost serves nothing at " + path +
                               "; it serves /, /metrics, /api/v1/alarms, /api/v1/devices, "
                               "/api/v1/devices/{data_id}, /api/v1/devices/{data_id}/history, "
                               "/api/v1/devices/{data_id}/history/extent "
                               "and /api/v1/devices/{data_id}/energy");
}

HttpReply WebRoutes::device_reply(std::uint32_t data_id) {
    look();
    const auto d = view_.device(data_id);
    if (!d) return text_reply(404, "no device has data id " + std::to_string(data_id));
    return json_reply(device_json(*d, watch_));
}

// The page asks once a second for what stands (changes=0); a client that
// follows the changes asks for as many as it can have missed.
HttpReply WebRoutes::alarms_reply(const std::map<std::string, std::string>& query) {
    std::size_t count = 100;
    std::optional<std::uint32_t> device;
    for (const auto& [name, value] : query) {
        if (name == "changes") {
            // data_id_of() serves here as a strict reader of whole numbers: it refuses a sign, a
            // space or an empty text, and the log's own limit is checked after it.
            std::uint32_t n = 0;
            if (!data_id_of(value, n) || n > AlarmLog::kKept) {
                return text_reply(400, "changes: takes a whole number from 0 to " +
                                           std::to_string(AlarmLog::kKept) + ", not \"" + value +
                                           "\"");
            }
            count = n;
        } else if (name == "device") {
            std::uint32_t id = 0;
            if (!data_id_of(value, id)) {
                return text_reply(
                    400, "device: takes a data id, 0 to 4294967295, not \"" + value + "\"");
            }
            // An empty type is how view_ tells that no device has this id. Checking it here gives
            // a 404 rather than an empty list of alarms.
            if (view_.type_of(id).empty()) {
                return text_reply(404, "no device has data id " + std::to_string(id));
            }
            device = id;
        } else {
            return text_reply(400, "alarms takes changes and device, not \"" + name + "\"");
        }
    }
    std::vector<DeviceState> devices;
    if (device) {
        // If view_ has no such device now, the list stays empty and the reply is still a 200.
        if (auto d = view_.device(*device)) devices.push_back(std::move(*d));
    } else {
        devices = view_.devices();
    }
    Json::Value j = alarms_json(devices, view_.alarm_changes(count, device));
    j["time"] = local_rfc3339_now();
    return json_reply(j);
}

// Refuses in order: an unknown device, no history configured, a history that can't be opened. When
// it returns nothing, pages_ is set, and callers dereference it without a check of their own.
std::optional<HttpReply> WebRoutes::open_history(std::uint32_t data_id) {
    if (view_.type_of(data_id).empty()) {
        return text_reply(404, "no device has data id " + std::to_string(data_id));
    }
    if (history_.empty()) {
        return text_reply(404,
                          "this devhost keeps no history: its configuration names no "
                          "\"history\" file");
    }
    try {
        // If the constructor throws, pages_ stays null and the next request tries to open the
        // history again.
        if (!pages_) pages_ = std::make_unique<HistoryPages>(history_);
    } catch (const HistoryError& e) {
        return text_reply(503, e.what());
    }
    return std::nullopt;
}

HttpReply WebRoutes::extent_reply(std::uint32_t data_id) {
    if (auto refused = open_history(data_id)) return *refused;
    HistoryExtent e;
    try {
        e = pages_->extent(data_id);
    } catch (const HistoryError& error) {
        return text_reply(503, error.what());
    }
    // An absent time becomes JSON null; a present one is written with its own UTC offset.
    const auto text = [](const std::optional<PlacedTime>& t) {
        return t ? Json::Value(rfc3339_text(t->epoch, t->offset_seconds)) : Json::Value();
    };
    Json::Value j;
    j["data_id"] = data_id;
    j["records"] = static_cast<Json::Int64>(e.records);
    j["oldest"] = text(e.oldest);
    j["newest"] = text(e.newest);
    // What it can hold, not only what it holds now: a range longer than
    // this never fills, however long devhost runs.
    j["keep_rows"] = static_cast<Json::Int64>(keep_rows);
    const std::optional<DeviceState> d = view_.device(data_id);
    // Multiplied before dividing, so intervals under a second count: 86400 rows at 500 ms make
    // 43200 seconds. Null when the device, its interval or the number of rows kept is not known or
    // not above 0.
    j["keeps_seconds"] = d && d->interval_ms > 0 && keep_rows > 0
                             ? Json::Value(static_cast<Json::Int64>(
                                   keep_rows * static_cast<long long>(d->interval_ms) / 1000))
                             : Json::Value();
    return json_reply(j);
}

HttpReply WebRoutes::history_reply(std::uint32_t data_id,
                                   const std::map<std::string, std::string>& query) {
    if (auto refused = open_history(data_id)) return *refused;
    const std::string type = view_.type_of(data_id);
    HistoryRange range;
    HistoryShape shape;
    // Every parameter is checked before the stream is made, so a refusal is still a plain reply
    // with its own status. The query is a map, so each name comes up at most once.
    for (const auto& [name, value] : query) {
        if (name != "since" && name != "until" && name != "format" && name != "fields" &&
            name != "points") {
            return text_reply(
                400, "history takes since, until, format, fields and points, not \"" + name + "\"");
        }
        // Read after the loop, where its default is chosen as well.
        if (name == "format") continue;
        if (name == "points") {
            std::size_t n = 0;
            // Six digits are enough for kMostPoints and keep n below a million, so it can't
            // overflow. Once false, digits stays false: "12a" leaves n at 12 but is refused.
            bool digits = !value.empty() && value.size() <= 6;
            for (const char c : value) {
                digits = digits && c >= '0' && c <= '9';
                if (digits) n = n * 10 + static_cast<std::size_t>(c - '0');
            }
            if (!digits || n < 1 || n > kMostPoints) {
                return text_reply(400, "points: takes a whole number from 1 to " +
                                           std::to_string(kMostPoints) + ", not \"" + value + "\"");
            }
            shape.points = n;
            continue;
        }
        if (name == "fields") {
            if (auto refused = read_fields(data_id, value, shape.fields)) return *refused;
            continue;
        }
        std::string why;
        // Both bounds take this one path; the end passed on tells the parser which it is reading.
        // An empty result means the text was refused, with the reason in `why`. A bound not in the
        // query stays unset.
        const bool since = name == "since";
        (since ? range.since : range.until) =
            parse_time_bound(value, since ? BoundEnd::Since : BoundEnd::Until, why);
        if (!(since ? range.since : range.until)) return text_reply(400, name + ": " + why);
    }
    const auto format = query.find("format");
    const std::string format_name = format == query.end() ? "json" : format->second;
    if (format_name != "json" && format_name != "csv") {
        return text_reply(400, "format is json or csv, not \"" + format_name + "\"");
    }
    // Made once and kept, so later history and energy requests use the same decoder.
    if (!decoder_) decoder_ = std::make_unique<RecordDecoder>(plugin_dir_);
    auto stream = std::make_shared<HistoryStream>(
        *pages_, *decoder_, type, data_id, range,
        format_name == "csv" ? HistoryStream::Format::Csv : HistoryStream::Format::Json,
        std::move(shape));
    HttpReply r;
    r.content_type = format_name == "csv" ? "text/csv; charset=utf-8" : kJson;
    // The function shares ownership of the stream, which so lives as long as the function does.
    // Copies of it go on from the same place rather than starting again.
    r.stream = [stream](std::string& piece) { return stream->next(piece); };
    return r;
}

HttpReply WebRoutes::energy_reply(std::uint32_t data_id,
                                  const std::map<std::string, std::string>& query) {
    // Takes the whole device rather than calling open_history(), since its profile and interval
    // are needed below. The checks on device and configured history are the same.
    const auto d = view_.device(data_id);
    if (!d) return text_reply(404, "no device has data id " + std::to_string(data_id));
    if (history_.empty()) {
        return text_reply(404,
                          "this devhost keeps no history: its configuration names no "
                          "\"history\" file");
    }
    std::vector<EnergyCounter> counters = energy_counters(d->profile.get());
    if (counters.empty()) {
        // The text tells apart a profile that gives no value an energy role and a plug-in without
        // a profile, where there is no path to name.
        return text_reply(404,
                          "devhost knows no energy counter of a \"" + d->type + "\" device: " +
                              (d->profile ? d->profile->path + " gives no value the role \"energy "
                                                               "imported\" or \"energy exported\""
                                          : "its plug-in has no profile"));
    }
    HistoryRange range;
    EnergyBucket bucket = EnergyBucket::Hour;
    for (const auto& [name, value] : query) {
        if (name == "bucket") {
            if (value != "hour" && value != "day")
                return text_reply(400, "bucket is hour or day, not \"" + value + "\"");
            bucket = value == "day" ? EnergyBucket::Day : EnergyBucket::Hour;
            continue;
        }
        if (name != "since" && name != "until") {
            return text_reply(400, "energy takes bucket, since and until, not \"" + name + "\"");
        }
        std::string why;
        const bool since = name == "since";
        (since ? range.since : range.until) =
            parse_time_bound(value, since ? BoundEnd::Since : BoundEnd::Until, why);
        if (!(since ? range.since : range.until)) return text_reply(400, name + ": " + why);
    }
    // Opened only after the query has passed, so a bad parameter is refused without touching the
    // history. As in open_history(), a failure leaves pages_ null for the next request to try
    // again.
    try {
        if (!pages_) pages_ = std::make_unique<HistoryPages>(history_);
    } catch (const HistoryError& e) {
        return text_reply(503, e.what());
    }
    if (!decoder_) decoder_ = std::make_unique<RecordDecoder>(plugin_dir_);
    // As the plot judges a missed cycle: more than two and a half of the
    // device's intervals, a second at least, since the record before.
    const std::int64_t gap = std::max(d->interval_ms, 1000) * 5 / 2000;
    // gap is in whole seconds: an interval of 10000 ms gives 10000 * 5 / 2000 = 25. One of 500 ms
    // counts as 1000 and gives 2, as the division drops the half.
    auto stream = std::make_shared<EnergyStream>(*pages_, *decoder_, d->type, data_id,
                                                 std::move(counters), bucket, range, gap);
    HttpReply r;
    r.content_type = kJson;
    r.stream = [stream](std::string& piece) { return stream->next(piece); };
    return r;
}

}  // namespace devhost
