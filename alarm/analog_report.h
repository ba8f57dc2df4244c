// Whether an analog value is due to be reported to the host: it has left its
// band around the last report, or its period has passed.
#pragma once

#include <ctime>
#include <functional>
#include <map>
#include <string>

#include "host/smd_vdevice.h"

namespace yd2010 {

using AnalogSettings = std::map<std::string, SMDVDevice::BAOSetting>;
using Clock = std::function<std::time_t()>;

// `id` is the rule's signal id as written, `edited_id` the id under which the
// host may have stored the setting instead; the first use copies that setting
// to `id`, whose entry then keeps the report state. Reports through `host`
// and returns 1 when a report was made, else 0.
int check_ao_report(AnalogSettings& settings, const std::string& edited_id, const std::string& id,
                    float value, const Clock& now, SMDVDevice& host);

}  // namespace yd2010
