// A device that polls nothing: for what a host does around the device's
// calls into it, driven by the test itself.
#pragma once

#include "host/sp_modbus.h"

class IdleDevice : public SPModbus {
public:
    int process_payload(tab_type, unsigned) override { return 0; }
    using SPModbus::LoadFromCache;
    int LoadFromCache(const unsigned char*, int) override { return 0; }
    void RoundDone() override {}
};
