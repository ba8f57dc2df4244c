// The YD2010 poll cycle and write confirmation, as plain steps on the record:
// two register reads fill the record, write replies confirm or refuse.
#pragma once

#include <cstdint>

#include "meter/yd2010_data.h"

namespace yd2010 {

// Step tags of the exchange in flight (the host's current_tab_).
constexpr int kTabReadMeasure = 11;
constexpr int kTabReadRatio = 12;
constexpr int kTabWriteSingle = 206;
constexpr int kTabWriteMultiple = 210;
// A signal request (310, 320) sets the tag to its own control code.

// Outcome of the last register write.
constexpr int kWriteNone = -1;
constexpr int kWriteConfirmed = 1;
constexpr int kWriteNotConfirmed = 3;

// Modbus function code that a write-multiple reply echoes.
constexpr std::uint16_t kWriteMultipleFunction = 16;

// Copy the reply words of the first read (registers 0 to 40).
void store_measure_block(YD2010_Data_t& record, const std::uint16_t* reply);
// Copy the reply words of the second read (registers 782 to 787).
void store_ratio_block(YD2010_Data_t& record, const std::uint16_t* reply);

// A single-register write is confirmed when the reply echoes the value written.
int single_write_outcome(const std::uint16_t* reply, int expected_value);
// A multiple-register write is confirmed when the reply carries the function
// code 16 and then the number of registers written.
int multiple_write_outcome(const std::uint16_t* reply, int expected_count);

}  // namespace yd2010
