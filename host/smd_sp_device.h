// The host's serial-port device: a data device behind a serial line.
#pragma once

#include "host/smd_vdevice.h"

// Puts a serial line under the data device: process stays pure, so a derived class has to supply
// the handling of a frame, while port control, sending and the status queries are virtual and can
// be replaced one by one.
class SMDSPDevice : public SMDVDevice {
public:
    SMDSPDevice();
    ~SMDSPDevice() override;

    void Reset() override;
    int Init(std::weak_ptr<SMDController> controller, unsigned index,
             const Json::Value& settings) override;

    virtual int RefreshStatus();
    virtual int process(unsigned char* frame, unsigned length) = 0;
    virtual bool IsProcessing();
    virtual bool IsStalled();
    virtual int SendData(const unsigned char* data, unsigned length);
    virtual int SendParityData(const unsigned char* data, unsigned length, EnumParity parity);
    virtual int OpenPort();
    virtual int ClosePort();

    int baud_rate_ = 0;
};
