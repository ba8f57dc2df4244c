// Many mobile cycles with things changing between them, checked against a
// reference that keeps nothing from one cycle to the next: rules parsed
// afresh and every measurement read from a snapshot filled from the record.
// Whatever the kept rules, lines, texts and the numbers read straight from
// the record save, the trace and the reports must come out the same.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "alarm/rule_checks.h"
#include "device/yd2010.h"
#include "publish/measurement_conversion.h"
#include "tests/support/capture_stdout.h"
#include "tests/support/recording_host.h"

namespace {

using Map = std::map<std::string, std::string>;

struct Checker {
    RecordingHost host;
    YD2010 dev;
    Map codes, names;
    Json::Value snapshot;
    yd2010::MobileRules rules;

    Checker() { dev.InstallHost(&host); }

    // The cycle's trace and the host's calls.
    std::string cycle(const Map& rule_map, const YD2010_Data_t& record, bool keep) {
        host.clear();
        const yd2010::RecordNumbers from_record(record);
        const yd2010::NoSnapshotNumbers none{};
        const yd2010::SnapshotNumbers& numbers =
            keep ? static_cast<const yd2010::SnapshotNumbers&>(from_record) : none;
        if (!keep) rules = yd2010::MobileRules();
        rules.follow(rule_map, numbers);
        yd2010::fill_snapshot(snapshot, record);
        CaptureStdout out;
        yd2010::check_alarm_rules({codes, names, rules}, snapshot, numbers, dev);
        std::string seen = out.text();
        for (const HostCall& c : host.calls) seen += c.op + "(" + c.args + ")\n";
        return seen;
    }
};

TEST(MobileCycles, WhatIsKeptBetweenCyclesChangesNothingSeen) {
    std::mt19937 random(2026);
    const auto pick = [&random](std::size_t n) {
        return static_cast<std::size_t>(random() % static_cast<std::uint32_t>(n));
    };
    const std::vector<std::string> names = {"A相电压", "A相电流", "总功率因数", "正向有功电能",
                                            "频率",    "PT",      "更新时间",   "无此量"};
    const std::vector<std::string> words = {"upper", "lower", "equal", "notequal", "sideways"};
    const std::vector<std::string> ids = {"2001", "2002", "2003", "2004", "2005"};
    const std::vector<std::uint16_t> readings = {0, 1, 23150, 23150, 65535, 32768};

    Checker kept, fresh;
    Map rule_map;
    YD2010_Data_t record{};
    record.year = 2026;
    for (int cycle = 0; cycle < 400; ++cycle) {
        // A few things change, most cycles none: the values stay as a meter's mostly do.
        const std::size_t changes = pick(4) == 0 ? 1 + pick(4) : 0;
        for (std::size_t k = 0; k < changes; ++k) {
            const std::string& id = ids[pick(ids.size())];
            switch (pick(7)) {
                case 0:
                    rule_map[names[pick(names.size())] + "_" + std::to_string(pick(3))] =
                        id + "," + words[pick(words.size())];
                    break;
                case 1:
                    if (!rule_map.empty()) {
                        auto it = rule_map.begin();
                        std::advance(it, static_cast<long>(pick(rule_map.size())));
                        rule_map.erase(it);
                    }
                    break;
                case 2: {
                    const int level = static_cast<int>(pick(3));
                    for (Checker* r : {&kept, &fresh}) r->dev.alarm_level_map_[id] = level;
                    break;
                }
                case 3: {
                    const float t = static_cast<float>(pick(5)) * 57.875F;
                    for (Checker* r : {&kept, &fresh}) r->dev.alarm_value_map_[id] = t;
                    break;
                }
                case 4: {
                    const std::string code = std::string(pick(3), 'c') + ";";
                    for (Checker* r : {&kept, &fresh}) r->codes[id] = code;
                    break;
                }
                case 5: {
                    const std::string name = "signal " + std::to_string(pick(9));
                    for (Checker* r : {&kept, &fresh}) r->names[id] = name;
                    break;
                }
                default:
                    record.measure_regs[pick(30)] = readings[pick(readings.size())];
                    record.ratio_regs[0] = readings[pick(readings.size())];
                    record.second = static_cast<std::uint8_t>(pick(60));
                    break;
            }
        }
        ASSERT_EQ(kept.cycle(rule_map, record, true), fresh.cycle(rule_map, record, false))
            << "cycle " << cycle;
    }
}

}  // namespace
