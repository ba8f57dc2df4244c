// The vtable slot that a pointer to a virtual member function designates,
// read from its Itanium C++ ABI representation. -1 for a non-virtual one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

template <typename PMF>
std::ptrdiff_t vtable_slot(PMF pmf) {
    struct Rep {
        std::uintptr_t ptr;
        std::ptrdiff_t adj;
    };
    static_assert(sizeof(PMF) == sizeof(Rep), "Itanium member function pointer layout");
    Rep rep;
    std::memcpy(&rep, &pmf, sizeof rep);
#if defined(__arm__) || defined(__aarch64__)
    // ARM keeps the virtual flag in the adjustment, the vtable offset in ptr.
    if ((rep.adj & 1) == 0) return -1;
    return static_cast<std::ptrdiff_t>(rep.ptr / sizeof(void*));
#else
    // Elsewhere a virtual function's ptr is 1 + its vtable offset in bytes.
    if ((rep.ptr & 1U) == 0) return -1;
    return static_cast<std::ptrdiff_t>((rep.ptr - 1) / sizeof(void*));
#endif
}
