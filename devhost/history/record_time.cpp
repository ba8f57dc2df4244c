#include "devhost/history/record_time.h"

#include <cstring>

#include "host/host_types.h"

namespace devhost {

std::string record_time_text(const unsigned char* record, unsigned length) {
    if (record == nullptr || length < sizeof(ttime)) return {};
    ttime t;
    std::memcpy(&t, record + length - sizeof(ttime), sizeof t);
    // "%04u-%02u-%02u %02u:%02u:%02u", written by hand: it is made for every
    // record stored, and snprintf costs as much as the rest of a cycle.
    char buf[32];
    char* at = buf;
    const auto put = [&at](unsigned v, int width, char after) {
        char digits[5];
        int n = 0;
        do {
            digits[n++] = static_cast<char>('0' + v % 10);
            v /= 10;
        } while (v != 0 && n < 5);
        for (int pad = n; pad < width; ++pad) *at++ = '0';
        while (n > 0) *at++ = digits[--n];
        if (after != '\0') *at++ = after;
    };
    put(t.year, 4, '-');
    put(t.month, 2, '-');
    put(t.day, 2, ' ');
    put(t.hour, 2, ':');
    put(t.minute, 2, ':');
    put(t.second, 2, '\0');
    return std::string(buf, at);
}

}  // namespace devhost
