// The serving loops: wait for requests on the line or the connections,
// answer each when its reply is due, end on SIGINT/SIGTERM or when the
// slave has served its cycles.
#pragma once

#include "sim/rtu_pty.h"
#include "sim/slave.h"
#include "sim/stop_signal.h"
#include "sim/tcp_listener.h"

namespace yd2010sim {

void serve_rtu(RtuPty& line, Slave& slave, const StopSignal& stop, bool verbose);
void serve_tcp(TcpListener& listener, Slave& slave, const StopSignal& stop, bool verbose);

}  // namespace yd2010sim
