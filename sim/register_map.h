// The YD2010's holding registers as the meter exposes them: two disjoint
// blocks, 0 to 40 (measurements) and 782 to 787 (transformer ratios). Any
// access that reaches outside them is refused with an illegal data address,
// as the meter does.
#pragma once

#include <array>
#include <cstdint>

#include "meter/yd2010_data.h"

namespace yd2010sim {

// The blocks the driver reads, from the driver's own record layout.
constexpr int kMeasureFirst = kMeasureFirstRegister;
constexpr int kMeasureLast = kMeasureFirstRegister + kMeasureRegisterCount - 1;
constexpr int kRatioFirst = kRatioFirstRegister;
constexpr int kRatioLast = kRatioFirstRegister + kRatioRegisterCount - 1;
constexpr int kPtRegister = kRatioFirst;
constexpr int kCtRegister = kRatioFirst + 2;

// Words 0 to 787: one flat image so that libmodbus can serve it as a single
// mapping; the gap 41..781 is never read or written (in_map guards it).
constexpr int kImageSize = kRatioLast + 1;
using RegisterImage = std::array<std::uint16_t, kImageSize>;

// True when registers first .. first+count-1 all lie in one of the blocks.
bool in_map(int first, int count);

// The standard request limits: up to 125 registers per read, 123 per write.
constexpr int kMaxReadCount = 125;
constexpr int kMaxWriteCount = 123;

}  // namespace yd2010sim
