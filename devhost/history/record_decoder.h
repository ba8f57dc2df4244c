// A stored record as the device's snapshot shows it, decoded by the plug-in's
// own conversion rather than by a copy of it: each record is put into a
// device of its type, as a host restoring it would, and the snapshot is
// asked for as any host asks for it. The devices are the decoder's own,
// never polled, with a host that keeps nothing.
#pragma once

#include <map>
#include <memory>
#include <string>

#include <json/value.h>

#include "devhost/history/history_store.h"
#include "devhost/profile/plugin_loader.h"
#include "devhost/profile/profile_shelf.h"
#include "host/device_host.h"
#include "host/smd_sp_device.h"

namespace devhost {

class RecordDecoder {
public:
    explicit RecordDecoder(const std::string& plugin_dir)
        : plugins_(plugin_dir), profiles_(plugin_dir) {}
    ~RecordDecoder();
    RecordDecoder(const RecordDecoder&) = delete;
    RecordDecoder& operator=(const RecordDecoder&) = delete;

    // The device that decodes `type`'s records; throws PluginError.
    SMDSPDevice& device(const std::string& type);
    // The record's snapshot, names as the operator reads them, with the
    // record's own time where the snapshot shows the time of its record
    // (its profile's snapshot time member); throws PluginError, ConfigError
    // (a broken profile) or std::runtime_error saying why it cannot be decoded.
    Json::Value snapshot(const std::string& type, const StoredRecord& record);
    // The same as JSON text (format/json_text.h); throws
    // PluginError or std::runtime_error saying why it cannot be decoded.
    std::string snapshot_text(const std::string& type, const StoredRecord& record);

    // The snapshot as the device hands it out, its names escaped and its
    // time the time of the question: for reading a few numbers of many
    // records, which a parse of every member would cost tenfold.
    std::string device_snapshot_text(const std::string& type, const StoredRecord& record);

private:
    PluginLoader plugins_;
    ProfileShelf profiles_;
    // Stores, reports and checks of the cache load go nowhere: decoding
    // must not change anything.
    DeviceHost no_op_;
    std::map<std::string, std::unique_ptr<SMDSPDevice>> devices_;
};

}  // namespace devhost
