/*
 * Checks a span of registers against each block on its own, so one reaching into the gap between
 * them is refused.
 */
#include "sim/register_map.h"

namespace yd2010sim {

namespace {
bool inside(int first, int count, int block_first, int block_last) {
    return first >= block_first && count >= 1 && first + count - 1 <= block_last;
}
}  // namespace

bool in_map(int first, int count) {
    return inside(first, count, kMeasureFirst, kMeasureLast) ||
           inside(first, count, kRatioFirst, kRatioLast);
}

}  // namespace yd2010sim
