// Root of the host's device classes: what every device offers the host.
// The order of the virtual operations here and in the derived framework
// classes is the binary contract with hosts built from other sources;
// tests/device/vtable_order_test.cpp pins it.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

#include <json/value.h>

class VDeviceInterface {
public:
    // Single-value query. Device kinds that publish no single values refuse.
    virtual Json::Value Get_Value(unsigned /*index*/, const std::string& /*name*/) const {
        throw std::out_of_range("数据未就绪");
    }
    virtual int LoadFromCache(const std::string& record) {
        return LoadFromCache(reinterpret_cast<const unsigned char*>(record.data()),
                             static_cast<int>(record.size()));
    }
    virtual int LoadFromCache(const unsigned char* record, int length) = 0;
    virtual std::uint32_t DataId() const { return data_id_; }
    virtual const std::string& DeviceType() const { return device_type_; }
    virtual int DeviceIoControl(int code, const void* in_buf, int in_len, void* out_buf,
                                int out_len, int& out_used) = 0;
    virtual void RoundDone() = 0;
    virtual bool UseControllerDb() { return use_controller_db_; }
    virtual ~VDeviceInterface();

    std::uint32_t data_id_ = 0;
    std::string device_type_;
    bool use_controller_db_ = false;
};
