// The plug-in's one provider: it makes YD2010 devices for the host.
#pragma once

#include "host/provider.h"

class YD2010Provider : public SMDSPDeviceProvider {
public:
    YD2010Provider() = default;
    ~YD2010Provider() override;
    SMDSPDevice* create() const override;
};
