// A control request's register words as the host hands them over: 16-bit,
// little-endian, first word first.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <vector>

inline std::vector<unsigned char> request_words(std::initializer_list<std::uint16_t> ws) {
    std::vector<unsigned char> b;
    for (auto w : ws) {
        b.push_back(static_cast<unsigned char>(w & 0xFF));
        b.push_back(static_cast<unsigned char>(w >> 8));
    }
    return b;
}
