/*
 * Turns stored records into JSON by loading each into a plug-in device of its type and asking that
 * device for its snapshot with a control code. Every path runs through device_text:
 * device_snapshot_text returns that text as it is, while snapshot parses it and puts the record's
 * own time in. Devices are made on first use and kept by type, and each decode loads its record
 * into that one device, so two threads must not decode with the same decoder at once.
 */
#include "devhost/history/record_decoder.h"

#include <stdexcept>

#include <json/reader.h>

#include "devhost/profile/control_codes.h"
#include "devhost/format/json_text.h"
#include "devhost/history/history_time.h"

namespace devhost {

namespace {

constexpr int kSnapshotCapacity = 64 * 1024;

std::string device_text(SMDSPDevice& device, int snapshot_code, const StoredRecord& r) {
    // One device serves all records of its type, so the id is set anew for each.
    device.data_id_ = r.data_id;
    if (device.LoadFromCache(r.bytes.data(), static_cast<int>(r.bytes.size())) != 1) {
        throw std::runtime_error("the plug-in refused this " + std::to_string(r.bytes.size()) +
                                 "-byte record");
    }
    std::string text(kSnapshotCapacity, '\0');
    int used = 0;
    // The length is checked before the resize below: a negative one would become a huge size. With
    // 300 reported, the 65536-byte buffer is cut to 300; 0 passes here as an empty text, which
    // decode then fails to parse.
    if (device.DeviceIoControl(snapshot_code, nullptr, 0, text.data(), kSnapshotCapacity, used) !=
            0 ||
        used < 0 || used > kSnapshotCapacity) {
        throw std::runtime_error("the device handed out no snapshot");
    }
    text.resize(static_cast<std::size_t>(used));
    return text;
}

Json::Value decode(SMDSPDevice& device, int snapshot_code, const StoredRecord& r) {
    const std::string text = device_text(device, snapshot_code, r);
    // The device escapes every non-ASCII name; the same values are shown
    // here with their names as the operator reads them.
    Json::CharReaderBuilder reader_builder;
    std::unique_ptr<Json::CharReader> reader(reader_builder.newCharReader());
    Json::Value snapshot;
    std::string errors;
    if (!reader->parse(text.data(), text.data() + text.size(), &snapshot, &errors)) {
        throw std::runtime_error("the device's snapshot is not JSON: " + errors);
    }
    return snapshot;
}

}  // namespace

RecordDecoder::~RecordDecoder() {
    // Detached before the members go, so no device is destroyed with no_op_ still installed.
    for (auto& [type, device] : devices_) device->InstallHost(nullptr);
}

SMDSPDevice& RecordDecoder::device(const std::string& type) {
    const auto known = devices_.find(type);
    if (known != devices_.end()) return *known->second;
    // A throw here leaves no entry behind, so the next call for the type tries again.
    auto d = plugins_.create(type);
    d->InstallHost(&no_op_);
    // The reference stays valid as other types are added, since the map owns each device through a
    // pointer.
    return *devices_.emplace(type, std::move(d)).first->second;
}

Json::Value RecordDecoder::snapshot(const std::string& type, const StoredRecord& record) {
    const std::shared_ptr<const DeviceProfile> profile = profiles_.of(type);
    const int code = snapshot_text_code(profile.get());
    if (code == 0) {
        throw std::runtime_error("devhost knows no snapshot of a \"" + type + "\" device: " +
                                 (profile
                                      ? profile->path + " names no snapshot code"
                                      : "its plug-in has no profile " + profiles_.path_of(type)));
    }
    Json::Value snapshot = decode(device(type), code, record);
    // The device stamps what it is handed with the time it is handed it,
    // which for a stored record is the time of the question.
    const std::string time_member = snapshot_time_member(profile.get());
    if (!time_member.empty() && snapshot.isMember(time_member)) {
        snapshot[time_member] = stored_time_text(record.time, record.instant);
    }
    return snapshot;
}

// Nothing is parsed here, so a text that is not JSON reaches the caller unchanged.
std::string RecordDecoder::device_snapshot_text(const std::string& type,
                                                const StoredRecord& record) {
    const std::shared_ptr<const DeviceProfile> profile = profiles_.of(type);
    const int code = snapshot_text_code(profile.get());
    if (code == 0) return snapshot_text(type, record);  // which says why there is none
    return device_text(device(type), code, record);
}

std::string RecordDecoder::snapshot_text(const std::string& type, const StoredRecord& record) {
    return json_text(snapshot(type, record));
}

}  // namespace devhost
