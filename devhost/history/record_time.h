// Every record a device hands its host ends with the host's 7-byte time
// record of its cycle; the controller shows and stores it as text.
#pragma once

#include <string>

namespace devhost {

// "2024-03-05 07:08:09"; empty for a record too short to hold a time.
std::string record_time_text(const unsigned char* record, unsigned length);

}  // namespace devhost
