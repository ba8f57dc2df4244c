// How devhost writes and shows a device's control requests, as its type's
// profile says. devhost passes any code to any device; a code the profile
// does not list takes the profile's "other" form, and a device without a
// profile (nullptr) takes its payload and shows its reply as hex bytes.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "devhost/profile/device_profile.h"

namespace devhost {

ControlCodeForm control_code_form(const DeviceProfile* profile, int code);

// Why devhost does not hand this request on to a device of this profile, or
// empty when it does: a reply that means nothing outside devhost's process,
// or a write larger than the meter's protocol carries.
std::string control_refusal(const DeviceProfile* profile, int code, std::size_t payload_bytes);

// The code whose reply is the device's snapshot as text, or 0 for none.
int snapshot_text_code(const DeviceProfile* profile);

// The snapshot's member that holds the time of the record it shows, or ""
// for none. A stored record decoded later is stamped with the time of
// decoding by the device; devhost puts the record's own time there.
std::string snapshot_time_member(const DeviceProfile* profile);

// A code that the device answers with the outcome of its last register
// write, for waiting on a write and for status.
std::optional<int> write_outcome_code(const DeviceProfile* profile);

}  // namespace devhost
