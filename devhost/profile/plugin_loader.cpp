/*
 * Loads a type's shared library on first use, caches its handle and providers in plugins_, and
 * makes devices from the first provider that casts to SMDSPDeviceProvider. The devices run code
 * from that library, so they must be destroyed before the loader.
 */
#include "devhost/profile/plugin_loader.h"

#include <dlfcn.h>

namespace devhost {

PluginLoader::~PluginLoader() {
    for (auto& [type, plugin] : plugins_) {
        // The providers go while their library is still mapped: their destructors' code may lie in
        // it, and after dlclose that call would jump into unmapped memory.
        plugin.providers.clear();
        if (plugin.handle != nullptr) dlclose(plugin.handle);
    }
}

PluginLoader::Plugin& PluginLoader::open(const std::string& type) {
    auto it = plugins_.find(type);
    if (it != plugins_.end()) return it->second;
    const std::string path = path_of(type);
    // RTLD_NOW makes an unresolved symbol fail here, not at a later call.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        throw PluginError("cannot load the plug-in for type \"" + type + "\" from " + path + ": " +
                          dlerror());
    }
    auto entry = reinterpret_cast<get_providers_fn>(dlsym(handle, "get_providers"));
    if (entry == nullptr) {
        dlclose(handle);
        throw PluginError(path + " is not a device plug-in: it has no get_providers");
    }
    Plugin plugin;
    plugin.handle = handle;
    plugin.providers = entry();
    return plugins_.emplace(type, std::move(plugin)).first->second;
}

std::unique_ptr<SMDSPDevice> PluginLoader::create(const std::string& type) {
    Plugin& plugin = open(type);
    for (const auto& p : plugin.providers) {
        if (auto* sp = dynamic_cast<SMDSPDeviceProvider*>(p.get())) {
            return std::unique_ptr<SMDSPDevice>(sp->create());
        }
    }
    throw PluginError(path_of(type) + " offers no serial-device provider");
}

}  // namespace devhost
