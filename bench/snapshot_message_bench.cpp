// What devhost spends on one device's snapshot after each cycle before it
// reaches the broker: the plug-in's text made into devhost's form, and the
// MQTT message around it. A controller of 1000 devices polled once a second
// spends this a thousand times a second.
//
//   yd_snapshot_message_bench --benchmark_filter=BM_
//   valgrind --tool=callgrind yd_snapshot_message_bench --benchmark_filter=fixed/1$
//   valgrind --tool=callgrind yd_snapshot_message_bench --benchmark_filter=fixed/10001
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

#include "devhost/mqtt/mqtt_messages.h"
#include "devhost/events/snapshot_text.h"
#include "device/yd2010.h"

namespace {

// A meter's snapshot as the plug-in writes it after a cycle of varied
// register values.
std::string plugin_snapshot_text() {
    YD2010 d;
    d.data_id_ = 12;
    Json::Value settings;
    settings["appSetting"]["b_mode"] = 2;
    d.InitSetting(settings);
    for (int i = 0; i < 41; ++i) d.rx_registers_[i] = static_cast<std::uint16_t>(20000 + 37 * i);
    d.RefreshStatus();
    d.process_payload(0, 41);
    d.process_payload(0, 6);
    std::vector<char> out(8192);
    int used = 0;
    d.DeviceIoControl(801, nullptr, 0, out.data(), static_cast<int>(out.size()), used);
    return std::string(out.data(), static_cast<std::size_t>(used));
}

void BM_MqttSnapshotMessage(benchmark::State& state) {
    const std::string text = plugin_snapshot_text();
    const devhost::MqttMessages messages("site", 1, std::chrono::seconds(60));
    std::string json;
    std::string error;
    for (auto _ : state) {
        devhost::snapshot_json_text(text.data(), text.size(), json, error);
        benchmark::DoNotOptimize(messages.snapshot(12, "2026-12-19T05:41:17+00:00", json));
    }
    state.counters["bytes"] = static_cast<double>(json.size());
}
BENCHMARK(BM_MqttSnapshotMessage);
// Fixed counts, for counting instructions under callgrind: the difference
// of the two runs' totals, over 10000, is one message's.
BENCHMARK(BM_MqttSnapshotMessage)->Name("fixed/1")->Iterations(1);
BENCHMARK(BM_MqttSnapshotMessage)->Name("fixed/10001")->Iterations(10001);

}  // namespace

BENCHMARK_MAIN();
