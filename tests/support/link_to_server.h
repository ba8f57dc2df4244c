// The link settings that reach a ModbusTestServer over its own transport.
#pragma once

#include "devhost/link/link_settings.h"
#include "tests/support/modbus_test_server.h"

// Picks the settings by the server's transport: the pseudo-terminal's path at 9600 baud, the
// server's own rate, for Rtu, or else loopback and the port, with `kind` telling Tcp from RtuTcp;
// for Rtu `kind` keeps its default.
inline devhost::LinkSettings link_to(const ModbusTestServer& server, int timeout_ms) {
    using Transport = ModbusTestServer::Transport;
    devhost::LinkSettings s;
    if (server.transport() == Transport::Rtu) {
        s.port = server.pty();
        s.baud = 9600;
    } else {
        s.kind = server.transport() == Transport::Tcp ? devhost::LinkSettings::Kind::Tcp
                                                      : devhost::LinkSettings::Kind::RtuTcp;
        s.host = "127.0.0.1";
        s.tcp_port = server.port();
    }
    s.timeout_ms = timeout_ms;
    return s;
}
