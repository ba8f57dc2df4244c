#include "devhost/http/web_routes.h"

#include <algorithm>

#include "devhost/format/json_text.h"
#include "devhost/format/time_text.h"
#include "devhost/history/history_time.h"
#include "devhost/http/device_json.h"
#include "devhost/http/energy_query.h"
#include "devhost/http/process_figures.h"
#include "devhost/http/url_query.h"
#include "devhost/http/web_assets.h"

namespace devhost {

namespace {

const char* const kJson = "application/json; charset=utf-8";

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

// "12" of "/api/v1/devices/12" and of "/api/v1/devices/12/history".
bool data_id_of(const std::string& text, std::uint32_t& id) {
    if (text.empty() || text.size() > 10) return false;
    unsigned long long n = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return false;
        n = n * 10 + static_cast<unsigned long long>(c - '0');
    }
    if (n > 4294967295ULL) return false;
    id = static_cast<std::uint32_t>(n);
    return true;
}

}  // namespace

WebRoutes::WebRoutes(DeviceView view, std::string history, std::string plugin_dir)
    : view_(view), history_(std::move(history)), plugin_dir_(std::move(plugin_dir)) {}

void WebRoutes::look() { watch_.observe(view_.devices(), local_rfc3339_now()); }

HttpReply WebRoutes::handle(const HttpRequest& request) {
    UrlTarget target;
    if (!parse_target(request.target, target)) {
        return text_reply(400, "a broken %-escape in " + request.target);
    }
    const std::string& path = target.path;
    if (const WebAsset* asset = web_asset(path == "/" ? "/index.html" : path)) {
        HttpReply r;
        r.content_type = asset->content_type;
        r.body.assign(reinterpret_cast<const char*>(asset->data), asset->size);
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
        if (mqtt_figures) host.mqtt = mqtt_figures();
        if (server_figures) host.server = server_figures();
        host.process = read_process_figures();
        r.body = metrics_text(view_.devices(), host);
        return r;
    }
    const std::string devices = "/api/v1/devices";
    if (path == devices) {
        look();
        Json::Value list = devices_json(view_.devices(), watch_);
        // The controller's clock, by which a client reckons "the last hour"
        // of the history whatever its own clock and time zone.
        list["time"] = local_rfc3339_now();
        return json_reply(list);
    }
    if (path.compare(0, devices.size() + 1, devices + "/") == 0) {
        const std::string rest = path.substr(devices.size() + 1);
        const std::size_t slash = rest.find('/');
        std::uint32_t id = 0;
        if (!data_id_of(rest.substr(0, slash), id)) {
            return text_reply(404, "no device at " + path + ": a data id is 0 to 4294967295");
        }
        if (slash == std::string::npos) return device_reply(id);
        if (rest.substr(slash) == "/history") return history_reply(id, target.query);
        if (rest.substr(slash) == "/energy") return energy_reply(id, target.query);
    }
    return text_reply(404, "devhost serves nothing at " + path +
                               "; it serves /, /metrics, /api/v1/devices, "
                               "/api/v1/devices/{data_id}, /api/v1/devices/{data_id}/history "
                               "and /api/v1/devices/{data_id}/energy");
}

HttpReply WebRoutes::device_reply(std::uint32_t data_id) {
    look();
    const auto d = view_.device(data_id);
    if (!d) return text_reply(404, "no device has data id " + std::to_string(data_id));
    return json_reply(device_json(*d, watch_));
}

HttpReply WebRoutes::history_reply(std::uint32_t data_id,
                                   const std::map<std::string, std::string>& query) {
    const std::string type = view_.type_of(data_id);
    if (type.empty()) return text_reply(404, "no device has data id " + std::to_string(data_id));
    if (history_.empty()) {
        return text_reply(404,
                          "this devhost keeps no history: its configuration names no "
                          "\"history\" file");
    }
    HistoryRange range;
    for (const auto& [name, value] : query) {
        if (name != "since" && name != "until" && name != "format") {
            return text_reply(400, "history takes since, until and format, not \"" + name + "\"");
        }
        if (name == "format") continue;
        std::string why;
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
    try {
        if (!pages_) pages_ = std::make_unique<HistoryPages>(history_);
    } catch (const HistoryError& e) {
        return text_reply(503, e.what());
    }
    if (!decoder_) decoder_ = std::make_unique<RecordDecoder>(plugin_dir_);
    auto stream = std::make_shared<HistoryStream>(
        *pages_, *decoder_, type, data_id, range,
        format_name == "csv" ? HistoryStream::Format::Csv : HistoryStream::Format::Json);
    HttpReply r;
    r.content_type = format_name == "csv" ? "text/csv; charset=utf-8" : kJson;
    r.stream = [stream](std::string& piece) { return stream->next(piece); };
    return r;
}

HttpReply WebRoutes::energy_reply(std::uint32_t data_id,
                                  const std::map<std::string, std::string>& query) {
    const auto d = view_.device(data_id);
    if (!d) return text_reply(404, "no device has data id " + std::to_string(data_id));
    if (history_.empty()) {
        return text_reply(404,
                          "this devhost keeps no history: its configuration names no "
                          "\"history\" file");
    }
    std::vector<EnergyCounter> counters = energy_counters(d->profile.get());
    if (counters.empty()) {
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
    try {
        if (!pages_) pages_ = std::make_unique<HistoryPages>(history_);
    } catch (const HistoryError& e) {
        return text_reply(503, e.what());
    }
    if (!decoder_) decoder_ = std::make_unique<RecordDecoder>(plugin_dir_);
    // As the plot judges a missed cycle: more than two and a half of the
    // device's intervals, a second at least, since the record before.
    const std::int64_t gap = std::max(d->interval_ms, 1000) * 5 / 2000;
    auto stream = std::make_shared<EnergyStream>(*pages_, *decoder_, d->type, data_id,
                                                 std::move(counters), bucket, range, gap);
    HttpReply r;
    r.content_type = kJson;
    r.stream = [stream](std::string& piece) { return stream->next(piece); };
    return r;
}

}  // namespace devhost
