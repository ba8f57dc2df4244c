#include "sim/reply_renderer.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

namespace yd2010sim {

ReplyRenderer::ReplyRenderer(Transport transport)
    // Never connected: the backend only chooses the framing (CRC or MBAP).
    : ctx_(transport == Transport::Rtu ? modbus_new_rtu("/dev/null", 9600, 'N', 8, 1)
                                       : modbus_new_tcp("127.0.0.1", 502)) {
    if (!ctx_)
        throw std::runtime_error(std::string("libmodbus context: ") + modbus_strerror(errno));
    // libmodbus sleeps its response timeout before some exception replies
    // to let a garbled request drain from the line; here there is no line
    // behind the socket pair, so that sleep would only delay the reply.
    modbus_set_response_timeout(ctx_, 0, 1);
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair_) != 0 ||
        fcntl(pair_[1], F_SETFL, O_NONBLOCK) != 0) {
        modbus_free(ctx_);
        throw std::runtime_error(std::string("socketpair: ") + std::strerror(errno));
    }
    modbus_set_socket(ctx_, pair_[0]);
}

ReplyRenderer::~ReplyRenderer() {
    modbus_set_socket(ctx_, -1);
    modbus_free(ctx_);
    close(pair_[0]);
    close(pair_[1]);
}

Frame ReplyRenderer::collect(int rc) {
    Frame out;
    if (rc <= 0) return out;
    std::uint8_t buf[MODBUS_MAX_ADU_LENGTH + 16];
    ssize_t n;
    while ((n = read(pair_[1], buf, sizeof buf)) > 0) out.insert(out.end(), buf, buf + n);
    return out;
}

Frame ReplyRenderer::reply(const Frame& request, RegisterImage& image) {
    modbus_mapping_t mapping;
    std::memset(&mapping, 0, sizeof mapping);
    mapping.start_registers = 0;
    mapping.nb_registers = kImageSize;
    mapping.tab_registers = image.data();
    return collect(modbus_reply(ctx_, request.data(), static_cast<int>(request.size()), &mapping));
}

Frame ReplyRenderer::exception(const Frame& request, int code) {
    return collect(modbus_reply_exception(ctx_, request.data(), static_cast<unsigned>(code)));
}

}  // namespace yd2010sim
