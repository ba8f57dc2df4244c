// The YD2010 record: the meter's raw register image as one poll cycle leaves
// it. Its bytes are handed to the host, stored as history and handed back
// from there, so the layout is a file and wire format: 105 bytes,
// little-endian, no padding.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/host_types.h"

static_assert(
    __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
    "the record's multi-byte fields are stored in host byte order and must be little-endian");

constexpr int kMeasureFirstRegister = 0;
constexpr int kMeasureRegisterCount = 41;
constexpr int kRatioFirstRegister = 782;
constexpr int kRatioRegisterCount = 6;

struct __attribute__((packed)) YD2010_Data_t {
    std::uint32_t data_id;
    std::uint16_t measure_regs[kMeasureRegisterCount];  // registers 0 to 40
    std::uint16_t ratio_regs[kRatioRegisterCount];      // registers 782 to 787
    // The host's time record of the cycle's completion (ttime).
    std::uint16_t year;
    std::uint8_t month;
    std::uint8_t day;
    std::uint8_t hour;
    std::uint8_t minute;
    std::uint8_t second;
};

static_assert(sizeof(YD2010_Data_t) == 105, "record length");
static_assert(offsetof(YD2010_Data_t, data_id) == 0, "data_id offset");
static_assert(offsetof(YD2010_Data_t, measure_regs) == 4, "measure_regs offset");
static_assert(offsetof(YD2010_Data_t, ratio_regs) == 86, "ratio_regs offset");
static_assert(offsetof(YD2010_Data_t, year) == 98, "year offset");
static_assert(offsetof(YD2010_Data_t, month) == 100, "month offset");
static_assert(offsetof(YD2010_Data_t, day) == 101, "day offset");
static_assert(offsetof(YD2010_Data_t, hour) == 102, "hour offset");
static_assert(offsetof(YD2010_Data_t, minute) == 103, "minute offset");
static_assert(offsetof(YD2010_Data_t, second) == 104, "second offset");
static_assert(sizeof(YD2010_Data_t) - offsetof(YD2010_Data_t, year) == sizeof(ttime),
              "the time field is the host's time record, last in the record");
