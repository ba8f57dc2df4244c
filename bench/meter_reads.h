// The two reads of one YD2010 poll cycle, as the driver asks for them:
// registers 0-40 (the measurements) and 782-787 (the transformer ratios).
#pragma once

#include <modbus/modbus.h>

// false after a message on standard error naming `who`.
bool read_poll_cycle(modbus_t* ctx, const char* who);
