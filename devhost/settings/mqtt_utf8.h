// Text that an MQTT broker takes in a topic or a user name: UTF-8 that is
// well formed, without control characters or noncharacters, as
// libmosquitto checks it before it sends anything. Checked when the
// configuration is read, so that `devhost check` refuses what the broker's
// library would only refuse once devhost runs.
#pragma once

#include <string_view>

namespace devhost {

bool valid_mqtt_utf8(std::string_view text);

}  // namespace devhost
