// From the meter's register words to engineering values. The arithmetic is
// part of the published format: voltages and currents are single-precision
// quotients widened to double, powers and power factors double quotients of
// signed words, so that every host sees the same bits on every target.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include <json/value.h>

#include "meter/snapshot_numbers.h"
#include "meter/yd2010_data.h"

namespace yd2010 {

enum class Reading {
    FloatQuotient,   // unsigned word / divisor, in single precision
    SignedQuotient,  // signed word / divisor, in double precision
    Frequency,       // unsigned word * 0.00106813
    Energy,          // 32-bit count (next register holds the high word) / divisor
};

struct Measurement {
    const char* name;  // snapshot member, also the name rules and thresholds use
    int reg;           // register of the first block (the low word for energies)
    Reading reading;
    double divisor;
};

constexpr double kFrequencyFactor = 0.00106813;

extern const std::array<Measurement, 33> kMeasurements;

constexpr const char* kUpdateTimeName = "更新时间";

double measurement_value(const YD2010_Data_t& record, const Measurement& m);

// "2024-3-5 9:7:2": no padding, no leading zeros.
std::string update_time_text(const YD2010_Data_t& record);

// The snapshot's numbers, the 33 measurements, "PT" and "CT", by an index
// from 0 to kSnapshotNumbers - 1: the member at an index, the index of the
// member `name` (-1 for none of them), and the number at an index as the
// snapshot of `record` holds it.
constexpr int kSnapshotNumbers =
    static_cast<int>(std::tuple_size<decltype(kMeasurements)>::value) + 2;
std::string_view snapshot_number_name(int index);
int snapshot_number_index(std::string_view name);
double snapshot_number(const YD2010_Data_t& record, int index);

// The numbers of one record, for the alarm rules.
class RecordNumbers final : public SnapshotNumbers {
public:
    explicit RecordNumbers(const YD2010_Data_t& record) : record_(record) {}
    int count() const override { return kSnapshotNumbers; }
    std::string_view name(int index) const override { return snapshot_number_name(index); }
    int index_of(std::string_view name) const override { return snapshot_number_index(name); }
    double at(int index) const override { return snapshot_number(record_, index); }

private:
    const YD2010_Data_t& record_;
};

inline RecordNumbers snapshot_numbers_of(const YD2010_Data_t& record) {
    return RecordNumbers(record);
}

// Assigns the 33 measurements, "PT", "CT" and the update time. Nothing else
// in the object is touched: members added by lookups elsewhere stay.
void fill_snapshot(Json::Value& snapshot, const YD2010_Data_t& record);

}  // namespace yd2010
