// Device plug-ins, opened once per type and kept open for as long as any
// device they made may live.
#pragma once

#include <map>
#include <memory>
#include <stdexcept>
#include <string>

#include "host/provider.h"
#include "host/smd_sp_device.h"

namespace devhost {

class PluginError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class PluginLoader {
public:
    explicit PluginLoader(std::string directory) : directory_(std::move(directory)) {}
    ~PluginLoader();
    PluginLoader(const PluginLoader&) = delete;
    PluginLoader& operator=(const PluginLoader&) = delete;

    // Opens <directory>/<type>.so on first use and creates a device with its
    // serial-device provider.
    std::unique_ptr<SMDSPDevice> create(const std::string& type);
    std::string path_of(const std::string& type) const { return directory_ + "/" + type + ".so"; }

private:
    struct Plugin {
        void* handle = nullptr;
        ProviderList providers;
    };
    Plugin& open(const std::string& type);

    std::string directory_;
    std::map<std::string, Plugin> plugins_;
};

}  // namespace devhost
