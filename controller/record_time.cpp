/*
 * Formats the time held in a record's last bytes as text, such as 2024-03-05 07:08:09.
 */
#include "controller/record_time.h"

#include <cstdio>
#include <cstring>

#include "host/host_types.h"

namespace devhost {

std::string record_time_text(const unsigned char* record, unsigned length) {
    if (record == nullptr || length < sizeof(ttime)) return {};
    ttime t;
    // The time is the record's tail; memcpy reads it whatever the alignment there.
    std::memcpy(&t, record + length - sizeof(ttime), sizeof t);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04u-%02u-%02u %02u:%02u:%02u", unsigned{t.year},
                  unsigned{t.month}, unsigned{t.day}, unsigned{t.hour}, unsigned{t.minute},
                  unsigned{t.second});
    return buf;
}

}  // namespace devhost
