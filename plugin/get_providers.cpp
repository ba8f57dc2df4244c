// The plug-in's exported entry. It keeps no list of its own: every call
// makes a fresh provider that the host owns.
#include "plugin/yd2010_provider.h"

extern "C" ProviderList get_providers() {
    ProviderList providers;
    providers.push_back(std::make_shared<YD2010Provider>());
    return providers;
}
