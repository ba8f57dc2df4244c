// What one device costs its host per poll cycle, in CPU time and in heap
// allocations, by alarm convention; and the other calls a host makes often.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <sstream>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <new>
#include <string>
#include <vector>

#include <json/value.h>

#include "device/yd2010.h"
#include "publish/measurement_conversion.h"

#include "bench/allocation_counter.h"

namespace {

std::string ai_name(std::size_t i) { return yd2010::kMeasurements[i].name; }

// A working directory with a realistic rule file for each convention: every
// measurement supervised.
void install_rule_files() {
    // Several benchmarks get here through device(); only the first call in the process writes the
    // files and changes the working directory.
    static bool done = false;
    if (done) return;
    done = true;
    const auto dir = std::filesystem::temp_directory_path() / "yd2010-bench";
    std::filesystem::create_directories(dir / "ini" / "unicom");
    std::filesystem::create_directories(dir / "ini" / "mobile");
    // Must come before the streams below, which open relative paths and so land in this directory.
    std::filesystem::current_path(dir);
    std::ofstream unicom("ini/unicom/yd2010.ini");
    unicom << "[AI]\n";
    for (std::size_t i = 0; i < 33; ++i) {
        // 10 + i runs from 10 to 42, so each id has the same twelve digits: entry 0 gets
        // 012345678910.
        unicom << ai_name(i) << "=0123456789" << (10 + i) << ",signal " << i << "\n";
    }
    unicom << "[ALARM]\n" << ai_name(0) << "_h=1,x\n";
    std::ofstream mobile("ini/mobile/yd2010.ini");
    mobile << "[ALARM]\n";
    for (std::size_t i = 0; i < 33; ++i) {
        // Odd indexes are upper alarms and even ones lower: index 3 ends in "_r=2003,upper".
        mobile << ai_name(i) << "_r=" << (2000 + i) << (i % 2 ? ",upper" : ",lower") << "\n";
    }
}

Json::Value settings_for(int mode) {
    Json::Value s;
    s["appSetting"]["b_mode"] = mode;
    for (std::size_t i = 0; i < 33; ++i) {
        // Ids 2000 to 2032, the same ones the mobile rule file and the level and value maps in
        // device() use.
        const std::string id = std::to_string(2000 + i);
        Json::Value& t = s["thresholdSetting"][id];
        t["SignalName"] = ai_name(i);
        t["NMAlarmID"] = "N" + id;
        t["ID"] = "04" + id;
        t["SignalNumber"] = static_cast<int>(i);
        // Four levels for each of 33 signals make 132 thresholds; "Up2" gives the keys Up2Value,
        // Up2ReconverValue and Up2AlarmLevel.
        for (const char* level : {"Up", "Up2", "Low", "Low2"}) {
            t[std::string(level) + "Value"] = 100;
            t[std::string(level) + "ReconverValue"] = 90;
            t[std::string(level) + "AlarmLevel"] = 2;
        }
    }
    return s;
}

// A device in the given convention with one completed cycle behind it.
std::unique_ptr<YD2010> device(int mode) {
    // Done first, so that the rule files and the working directory are in place before the device
    // is built and set up.
    install_rule_files();
    auto d = std::make_unique<YD2010>();
    d->data_id_ = 12;
    for (std::size_t i = 0; i < 33; ++i) {
        d->alarm_level_map_[std::to_string(2000 + i)] = 2;
        d->alarm_value_map_[std::to_string(2000 + i)] = 100.0f;
        d->ao_setting_map_["012645671" + std::to_string(10 + i)] = {true, 5,  true, 10,
                                                                    true, 15, 0,    0};
    }
    d->InitSetting(settings_for(mode));
    // Distinct values from 20000 to 21480, which fit 16 bits.
    for (int i = 0; i < 41; ++i) d->rx_registers_[i] = static_cast<std::uint16_t>(20000 + 37 * i);
    d->RefreshStatus();
    // The replies go in as a poll cycle brings them, 41 registers and then 6; the second completes
    // the cycle.
    d->process_payload(0, 41);
    d->process_payload(0, 6);
    return d;
}

// Times only the handling of the second reply, in four modes; the setup and the first cycle in
// device() stay outside the loop.
void BM_RoundDone(benchmark::State& state) {
    const int mode = static_cast<int>(state.range(0));
    auto d = device(mode);
    d->current_tab_ = 12;
    std::uint64_t allocations = 0;
    for (auto _ : state) {
        // Gives each iteration a register value unlike the one before, wrapping from 65535 to 0.
        d->rx_registers_[0] = static_cast<std::uint16_t>(d->rx_registers_[0] + 1);
        // The counter covers the whole process, so the difference is taken tightly around the call
        // to leave out the benchmark library's own allocations.
        const auto before = allocations_so_far();
        d->process_payload(0, 6);  // the second reply: the cycle ends here
        allocations += allocations_so_far() - before;
    }
    // kAvgIterations divides the total by the iterations: 300 allocations in 100 iterations show
    // as 3.
    state.counters["allocs/cycle"] =
        benchmark::Counter(static_cast<double>(allocations), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_RoundDone)->ArgName("mode")->Arg(1)->Arg(2)->Arg(3)->Arg(5);

void BM_GenJsonData(benchmark::State& state) {
    auto d = device(2);
    for (auto _ : state) {
        ++d->completed_cycles_;  // as if a cycle had completed
        d->GenJsonData();
    }
}
BENCHMARK(BM_GenJsonData);

void BM_SnapshotText801(benchmark::State& state) {
    auto d = device(2);
    std::vector<char> out(8192);
    for (auto _ : state) {
        int used = 0;
        benchmark::DoNotOptimize(d->DeviceIoControl(801, nullptr, 0, out.data(), 8192, used));
    }
}
BENCHMARK(BM_SnapshotText801);

// The settings are built once outside the loop, while each iteration pays for constructing,
// setting up and destroying a fresh device.
void BM_InitSetting(benchmark::State& state) {
    install_rule_files();
    const Json::Value settings = settings_for(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        YD2010 d;
        d.data_id_ = 12;
        benchmark::DoNotOptimize(d.InitSetting(settings));
    }
}
BENCHMARK(BM_InitSetting)->ArgName("mode")->Arg(1)->Arg(3)->Arg(5);

}  // namespace

int main(int argc, char** argv) {
    // The device's own lines would be written to a terminal by a host; here
    // they still cost their write, to /dev/null.
    const int console = ::dup(1);
    // Descriptor 1 has to be duplicated before dup2 replaces it, or the report would have no way
    // back to the original output.
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    FILE* report = ::fdopen(console, "w");
    benchmark::Initialize(&argc, argv);
    benchmark::ConsoleReporter reporter;
    reporter.SetOutputStream(nullptr);
    // The reporter writes to a C++ stream, so its text is gathered here and sent through the saved
    // descriptor once every benchmark has run.
    std::ostringstream text;
    reporter.SetOutputStream(&text);
    reporter.SetErrorStream(&text);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::fputs(text.str().c_str(), report);
    std::fclose(report);
    return 0;
}
