// Heap allocations of the whole process since it started.
#pragma once

#include <cstdint>

std::uint64_t allocations_so_far();
