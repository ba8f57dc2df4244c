// What devhost serves over HTTP, by path: the page and its files, /metrics,
// and the JSON API. Runs on the server's thread only.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "devhost/http/device_view.h"
#include "devhost/http/device_watch.h"
#include "devhost/http/history_query.h"
#include "devhost/http/http_server.h"
#include "devhost/http/metrics_text.h"

namespace devhost {

class WebRoutes {
public:
    // `history`: the history file, "" when none is kept; `plugin_dir`
    // where the decoding plug-ins are.
    WebRoutes(DeviceView view, std::string history, std::string plugin_dir);

    HttpReply handle(const HttpRequest& request);
    // Looks at the devices again (health, since when alarms stand).
    void look();
    // For /metrics, set before the server starts: the server's own counts,
    // what devhost was built from, and the MQTT bridge's figures (empty
    // when there is no bridge).
    std::function<ServerFigures()> server_figures;
    BuildFigures build;
    std::function<MqttFigures()> mqtt_figures;
    // The rows the history keeps of each device (history_keep_rows): with
    // the device's interval, the time it can hold.
    long long keep_rows = 0;

private:
    HttpReply device_reply(std::uint32_t data_id);
    HttpReply alarms_reply(const std::map<std::string, std::string>& query);
    HttpReply history_reply(std::uint32_t data_id, const std::map<std::string, std::string>& query);
    HttpReply extent_reply(std::uint32_t data_id);
    // A refusal when the data id has no device or no history can be read.
    std::optional<HttpReply> open_history(std::uint32_t data_id);
    std::optional<HttpReply> read_fields(std::uint32_t data_id, const std::string& text,
                                         std::vector<std::string>& fields) const;
    HttpReply energy_reply(std::uint32_t data_id, const std::map<std::string, std::string>& query);

    DeviceView view_;
    DeviceWatch watch_;
    std::string history_;
    std::string plugin_dir_;
    std::unique_ptr<HistoryPages> pages_;  // opened at the first history request
    std::unique_ptr<RecordDecoder> decoder_;
};

}  // namespace devhost
