/*
 * Copies reply words into the packed record and judges write replies, keeping no state of its own.
 */
#include "meter/poll_cycle.h"

#include <cstring>

namespace yd2010 {

void store_measure_block(YD2010_Data_t& record, const std::uint16_t* reply) {
    // Addressed as bytes because the packed field may be misaligned for a 16-bit pointer; 82 bytes
    // go to offset 4.
    auto* dst = reinterpret_cast<unsigned char*>(&record) + offsetof(YD2010_Data_t, measure_regs);
    std::memcpy(dst, reply, kMeasureRegisterCount * sizeof(std::uint16_t));
}

void store_ratio_block(YD2010_Data_t& record, const std::uint16_t* reply) {
    auto* dst = reinterpret_cast<unsigned char*>(&record) + offsetof(YD2010_Data_t, ratio_regs);
    std::memcpy(dst, reply, kRatioRegisterCount * sizeof(std::uint16_t));
}

int single_write_outcome(const std::uint16_t* reply, int expected_value) {
    // The word widens to 0 to 65535, so a negative expected value is never confirmed.
    return static_cast<int>(reply[0]) == expected_value ? kWriteConfirmed : kWriteNotConfirmed;
}

int multiple_write_outcome(const std::uint16_t* reply, int expected_count) {
    return reply[0] == kWriteMultipleFunction && static_cast<int>(reply[1]) == expected_count
               ? kWriteConfirmed
               : kWriteNotConfirmed;
}

}  // namespace yd2010
