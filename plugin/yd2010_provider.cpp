#include "plugin/yd2010_provider.h"

#include "device/yd2010.h"

YD2010Provider::~YD2010Provider() = default;

// new releases the allocation itself when the constructor throws.
SMDSPDevice* YD2010Provider::create() const { return new YD2010(); }
