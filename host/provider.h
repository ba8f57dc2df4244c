// Device providers: what a plug-in hands the host so that it can create devices.
#pragma once

#include <memory>
#include <vector>

class SMDSPDevice;

class Provider {
public:
    Provider() = default;
    virtual ~Provider();
};

class SMDSPDeviceProvider : public Provider {
public:
    SMDSPDeviceProvider() = default;
    ~SMDSPDeviceProvider() override;
    // A new device that the caller owns and destroys through its virtual destructor.
    virtual SMDSPDevice* create() const = 0;
};

using ProviderList = std::vector<std::shared_ptr<Provider>>;

// The one entry point a plug-in exports, found by this plain name.
// The list crosses as a C++ object: host and plug-in share one standard library.
#if defined(__clang__)
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wreturn-type-c-linkage"
#endif
extern "C" ProviderList get_providers();
#if defined(__clang__)
#pragma clang diagnostic pop
#endif
using get_providers_fn = ProviderList (*)();
