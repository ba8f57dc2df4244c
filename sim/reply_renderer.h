// libmodbus builds the replies, but sends them straight to its socket. To
// change a reply before it goes out (a wrong CRC, a wrong echo) and to know
// its length before it is due (line-speed emulation), the context's socket
// is pointed at one end of a socket pair for the call, and the reply read
// back from the other end.
#pragma once

#include <cstdint>

#include <modbus.h>

#include "sim/framing.h"
#include "sim/register_map.h"

namespace yd2010sim {

enum class Transport { Rtu, Tcp };

class ReplyRenderer {
public:
    explicit ReplyRenderer(Transport transport);
    ~ReplyRenderer();
    ReplyRenderer(const ReplyRenderer&) = delete;
    ReplyRenderer& operator=(const ReplyRenderer&) = delete;

    // modbus_reply against the image: reads answer from it, writes land in it.
    Frame reply(const Frame& request, RegisterImage& image);
    Frame exception(const Frame& request, int code);

private:
    Frame collect(int rc);

    modbus_t* ctx_;
    int pair_[2] = {-1, -1};
};

}  // namespace yd2010sim
