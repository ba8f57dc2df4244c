// Control requests of every code with random buffers and lengths, and the
// meter's replies to the writes they start.
#include <algorithm>
#include <cstring>
#include <exception>
#include <vector>

#include <json/value.h>

#include "device/yd2010.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::enter_private_workdir();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const int kCodes[] = {206, 210, 310, 320, 801, 803, 0, 1, -1, 999};
    fuzz::Input in(data, size);
    YD2010 dev;
    dev.b_mode_ = in.byte() % 6;
    if (in.byte() & 1) {  // with a snapshot to hand out
        dev.RefreshStatus();
        dev.process_payload(0, 41);
        dev.process_payload(0, 6);
    }
    while (in.left() > 0) {
        const std::uint8_t pick = in.byte();
        const int code = pick < 200 ? kCodes[pick % 10] : in.integer();
        const int in_len = (in.byte() & 0x80) ? in.integer() % 64 : in.byte();
        const int out_len = (in.byte() & 0x80) ? in.integer() % 64 : in.byte() * 32;
        const bool null_in = (in.byte() & 7) == 0;
        const bool null_out = (in.byte() & 7) == 0;
        // The request buffer holds exactly in_len bytes, as a host would give.
        std::vector<std::uint8_t> request(in_len > 0 ? static_cast<std::size_t>(in_len) : 0);
        const std::size_t have = std::min(request.size(), in.left());
        if (have > 0) std::memcpy(request.data(), in.take(have), have);
        std::vector<std::uint8_t> reply(out_len > 0 ? static_cast<std::size_t>(out_len) : 0);
        int used = 0;
        try {
            dev.DeviceIoControl(code, null_in ? nullptr : request.data(), in_len,
                                null_out ? nullptr : reply.data(), out_len, used);
        } catch (const std::exception&) {
            // JSON requests that are no object are refused by exception.
        }
        // The meter answers whatever is in flight.
        for (int i = 0; i < 2; ++i) dev.rx_registers_[i] = in.word();
        dev.process_payload(0, 2);
    }
    return 0;
}
