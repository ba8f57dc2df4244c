#include "publish/measurement_conversion.h"

#include <cstdint>
#include <sstream>

namespace yd2010 {

const std::array<Measurement, 33> kMeasurements = {{
    {"A相电压", 0, Reading::FloatQuotient, 100},
    {"CA线电压", 1, Reading::FloatQuotient, 100},
    {"A相电流", 2, Reading::FloatQuotient, 500},
    {"A相有功功率", 4, Reading::SignedQuotient, 125},
    {"A相功率因数", 5, Reading::SignedQuotient, 10000},
    {"A相无功功率", 6, Reading::SignedQuotient, 125},
    {"A相视在功率", 7, Reading::SignedQuotient, 250},
    {"B相电压", 8, Reading::FloatQuotient, 100},
    {"AB线电压", 9, Reading::FloatQuotient, 100},
    {"B相电流", 10, Reading::FloatQuotient, 500},
    {"B相有功功率", 12, Reading::SignedQuotient, 125},
    {"B相功率因数", 13, Reading::SignedQuotient, 10000},
    {"B相无功功率", 14, Reading::SignedQuotient, 125},
    {"B相视在功率", 15, Reading::SignedQuotient, 250},
    {"C相电压", 16, Reading::FloatQuotient, 100},
    {"BC线电压", 17, Reading::FloatQuotient, 100},
    {"C相电流", 18, Reading::FloatQuotient, 500},
    {"C相有功功率", 20, Reading::SignedQuotient, 125},
    {"C相功率因数", 21, Reading::SignedQuotient, 10000},
    {"C相无功功率", 22, Reading::SignedQuotient, 125},
    {"C相视在功率", 23, Reading::SignedQuotient, 250},
    {"零序电流", 24, Reading::FloatQuotient, 500},
    {"三相平均相电压", 25, Reading::FloatQuotient, 100},
    {"三相平均相电流", 26, Reading::FloatQuotient, 500},
    {"频率", 27, Reading::Frequency, 1},
    {"总有功功率", 28, Reading::SignedQuotient, 125},
    {"总功率因数", 29, Reading::SignedQuotient, 10000},
    {"总无功功率", 30, Reading::SignedQuotient, 125},
    {"总视在功率", 31, Reading::SignedQuotient, 250},
    {"正向有功电能", 33, Reading::Energy, 50},
    {"反向有功电能", 35, Reading::Energy, 50},
    {"正向无功电能", 37, Reading::Energy, 50},
    {"反向无功电能", 39, Reading::Energy, 50},
}};

double measurement_value(const YD2010_Data_t& record, const Measurement& m) {
    const std::uint16_t word = record.measure_regs[m.reg];
    switch (m.reading) {
        case Reading::FloatQuotient:
            return static_cast<double>(static_cast<float>(word) / static_cast<float>(m.divisor));
        case Reading::SignedQuotient:
            return static_cast<double>(static_cast<std::int16_t>(word)) / m.divisor;
        case Reading::Frequency:
            return static_cast<double>(word) * kFrequencyFactor;
        case Reading::Energy: {
            const std::uint32_t high = record.measure_regs[m.reg + 1];
            return static_cast<double>((high << 16) | word) / m.divisor;
        }
    }
    return 0.0;
}

std::string update_time_text(const YD2010_Data_t& record) {
    std::ostringstream text;
    text << record.year << '-' << static_cast<int>(record.month) << '-'
         << static_cast<int>(record.day) << ' ' << static_cast<int>(record.hour) << ':'
         << static_cast<int>(record.minute) << ':' << static_cast<int>(record.second);
    return text.str();
}

void fill_snapshot(Json::Value& snapshot, const YD2010_Data_t& record) {
    for (const Measurement& m : kMeasurements) snapshot[m.name] = measurement_value(record, m);
    snapshot["PT"] = static_cast<double>(record.ratio_regs[0]);
    snapshot["CT"] = static_cast<double>(record.ratio_regs[2]);
    snapshot[kUpdateTimeName] = update_time_text(record);
}

}  // namespace yd2010
