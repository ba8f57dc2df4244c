// A host may poll a device on one thread while others ask for its snapshot
// and its values. Every snapshot handed out must be one whole cycle's.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "device/yd2010.h"
#include "publish/json_text.h"
#include "publish/measurement_conversion.h"
#include "tests/support/capture_stdout.h"
#include "tests/support/temp_work_dir.h"

namespace {

class DiscardStdout {
public:
    DiscardStdout() {
        std::cout.flush();
        std::fflush(stdout);
        saved_ = ::dup(1);
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        ::close(null);
    }
    ~DiscardStdout() {
        std::cout.flush();
        std::fflush(stdout);
        ::dup2(saved_, 1);
        ::close(saved_);
    }

private:
    int saved_;
};

// Every register of cycle k holds the same word, so a snapshot that mixes
// two cycles shows two different words.
std::uint16_t word_of_cycle(int k) { return static_cast<std::uint16_t>(k % 30000 + 1); }

Json::Value expected_for(std::uint16_t w) {
    YD2010_Data_t r{};
    for (int i = 0; i < kMeasureRegisterCount; ++i) r.measure_regs[i] = w;
    for (int i = 0; i < kRatioRegisterCount; ++i) r.ratio_regs[i] = w;
    Json::Value snap;
    yd2010::fill_snapshot(snap, r);
    snap.removeMember(yd2010::kUpdateTimeName);
    return snap;
}

class Concurrency : public ::testing::TestWithParam<int> {};

TEST_P(Concurrency, SnapshotsAreWholeCyclesWhileTheMeterIsPolled) {
    // At least this many cycles, and on until the others have checked enough.
    constexpr int kCycles = 2000;
    constexpr int kMaxCycles = 1000000;
    constexpr int kEnough = 50;
    YD2010 dev;
    // The device's lines go to standard output as in any host (through
    // stdio, which serialises writers), here to /dev/null.
    DiscardStdout quiet;
    {
        TempWorkDir no_rule_files;
        CaptureStdout settings_lines;
        Json::Value settings;
        settings["appSetting"]["b_mode"] = GetParam();
        // Mode 5 checks its thresholds against the snapshot that the readers
        // rebuild and read on their own threads.
        for (const char* name : {"A相电压", "B相电流", "频率", "正向有功电能"}) {
            Json::Value& t = settings["thresholdSetting"][name];
            t["SignalName"] = name;
            t["ID"] = std::string("04") + std::to_string(t.size());
            for (const char* level : {"Up", "Up2", "Low", "Low2"}) {
                t[std::string(level) + "Value"] = 100;
                t[std::string(level) + "ReconverValue"] = 90;
                t[std::string(level) + "AlarmLevel"] = 2;
            }
        }
        dev.InitSetting(settings);
        if (GetParam() == 5) {
            ASSERT_EQ(dev.up_threshold_map_.size(), 4u);
        }
    }

    std::atomic<bool> done{false};
    std::atomic<int> started{0}, snapshots{0}, mixed{0}, unparsable{0}, queries{0};
    int cycles = 0;
    std::thread poller([&] {
        while (started < 3) std::this_thread::yield();
        for (int& k = cycles;
             k < kMaxCycles && (k < kCycles || snapshots < kEnough || queries < kEnough); ++k) {
            const std::uint16_t w = word_of_cycle(k);
            dev.RefreshStatus();
            std::fill(std::begin(dev.rx_registers_), std::end(dev.rx_registers_), w);
            dev.process_payload(0, 41);
            dev.process_payload(0, 6);
        }
        done = true;
    });
    auto reader = [&] {
        ++started;
        std::vector<char> buffer(8192);
        while (!done) {
            int used = 0;
            if (dev.DeviceIoControl(801, nullptr, 0, buffer.data(), 8192, used) != 0) continue;
            Json::Value snap;
            if (!yd2010::parse_json(buffer.data(), buffer.data() + used, snap)) {
                ++unparsable;
                continue;
            }
            if (snap.isNull()) continue;  // before the first cycle
            ++snapshots;
            snap.removeMember(yd2010::kUpdateTimeName);
            const auto w = static_cast<std::uint16_t>(snap["PT"].asUInt());
            if (snap != expected_for(w)) ++mixed;
        }
    };
    auto asker = [&] {
        ++started;
        while (!done) {
            try {
                (void)dev.Get_Value(0, "A相电压");
            } catch (const std::out_of_range&) {
                ++queries;
            }
            int used = 0;
            void* address = nullptr;
            dev.DeviceIoControl(803, nullptr, 0, &address, sizeof address, used);
        }
    };
    std::thread r1(reader), r2(reader), a1(asker);
    poller.join();
    r1.join();
    r2.join();
    a1.join();

    EXPECT_GE(snapshots.load(), kEnough);
    EXPECT_GE(queries.load(), kEnough);
    EXPECT_EQ(unparsable.load(), 0);
    EXPECT_EQ(mixed.load(), 0) << "snapshots mixing two cycles";
    std::cerr << "[ figures  ] mode " << GetParam() << ": " << cycles << " cycles, "
              << snapshots.load() << " snapshots checked, " << queries.load() << " queries\n";
}

INSTANTIATE_TEST_SUITE_P(Modes, Concurrency, ::testing::Values(1, 2, 5));

}  // namespace
